# SPDX-License-Identifier: Apache-2.0
# Installation into CUPS: the two filters where cupsd runs filters from, the backend of the
# secure-print and the normal queue where cupsd runs backends from, the PPD where `lpinfo -m`
# lists it and `lpadmin -m` finds it (with the file that has Debian's cups package update the
# queues made from it), the passcode encoder, the secure queue's setup command, the queues'
# upkeep for the package's maintainer scripts, the desktop agent with its autostart entry and
# systemd user unit (where built), and the manual pages.
#
# cupsd looks for filters only in <ServerBin>/filter and for PPDs only in its own data
# directories, whatever CMAKE_INSTALL_PREFIX says, so those two places are absolute paths of
# their own (cache variables, to be changed for an unusual CUPS). The program and the manual
# pages follow the prefix as usual.
include(GNUInstallDirs)

find_program(KD_CUPS_CONFIG cups-config)
set(_kd_serverbin /usr/lib/cups)
if(KD_CUPS_CONFIG)
  execute_process(COMMAND ${KD_CUPS_CONFIG} --serverbin
                  OUTPUT_VARIABLE _kd_out RESULT_VARIABLE _kd_rc
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(_kd_rc EQUAL 0 AND NOT _kd_out STREQUAL "")
    set(_kd_serverbin "${_kd_out}")
  endif()
endif()
set(KD_CUPS_FILTER_DIR "${_kd_serverbin}/filter" CACHE PATH
    "Where cupsd runs filters from (cups-config --serverbin, then /filter)")
set(KD_CUPS_BACKEND_DIR "${_kd_serverbin}/backend" CACHE PATH
    "Where cupsd runs backends from (cups-config --serverbin, then /backend)")
set(KD_PPD_DIR "/usr/share/ppd/kdlinuxprint" CACHE PATH
    "Where the PPD goes: a directory of our own below one that cups-driverd scans")
set(KD_PPD_UPDATER_DIR "/usr/share/cups/ppd-updaters" CACHE PATH
    "Where Debian's cups package looks for the drivers whose queues it updates on upgrades")

# cupsd refuses a filter, and every directory above it, that is group- or world-writable;
# lp must be able to run it. Directories the install creates get 0755 whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(_kd_mode_program
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(_kd_mode_data OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# A place below the install prefix becomes relative to it, so that a staged install (the
# Debian package, `cmake --install --prefix`) moves it along with everything else.
function(kd_install_destination out path)
  cmake_path(IS_PREFIX CMAKE_INSTALL_PREFIX "${path}" NORMALIZE _under)
  if(_under AND NOT CMAKE_INSTALL_PREFIX STREQUAL "/")
    cmake_path(RELATIVE_PATH path BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}" OUTPUT_VARIABLE path)
  endif()
  set(${out} "${path}" PARENT_SCOPE)
endfunction()
kd_install_destination(_kd_filter_dest "${KD_CUPS_FILTER_DIR}")
kd_install_destination(_kd_ppd_dest "${KD_PPD_DIR}")
kd_install_destination(_kd_backend_dest "${KD_CUPS_BACKEND_DIR}")
kd_install_destination(_kd_ppd_updater_dest "${KD_PPD_UPDATER_DIR}")

install(TARGETS kdlinuxprint kdlinuxprintps
        RUNTIME DESTINATION "${_kd_filter_dest}" PERMISSIONS ${_kd_mode_program})
# cupsd starts a backend as root when others may not run it (0744, as Debian's own root
# backends): kdsecure must, to start the printer's real backend as cupsd would, as root or as
# cupsd's user.
install(TARGETS kdsecure
        RUNTIME DESTINATION "${_kd_backend_dest}"
        PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ WORLD_READ)
# The same program is the normal queue's backend under the name kdlinuxprint (device URIs
# kdlinuxprint:/<printer's URI>): a link beside it, which cupsd follows when it checks and
# runs a backend.
set(_kd_backend_links "${PROJECT_BINARY_DIR}/backend-links")
file(MAKE_DIRECTORY "${_kd_backend_links}")
file(CREATE_LINK kdsecure "${_kd_backend_links}/kdlinuxprint" SYMBOLIC)
install(FILES "${_kd_backend_links}/kdlinuxprint" DESTINATION "${_kd_backend_dest}")
# Changing queues and cupsd.conf is the administrator's work.
install(TARGETS kdsecurequeue
        RUNTIME DESTINATION "${CMAKE_INSTALL_SBINDIR}" PERMISSIONS ${_kd_mode_program})
install(FILES "${KD_PPD}"
        DESTINATION "${_kd_ppd_dest}" PERMISSIONS ${_kd_mode_data})
# On Debian, the cups package makes every queue of this driver again from the installed PPD
# when this file changes (each upgrade); its name is the package's.
install(FILES ppd/printer-driver-kdlinuxprint.ppd-updater
        DESTINATION "${_kd_ppd_updater_dest}" PERMISSIONS ${_kd_mode_data})
# What the package's maintainer scripts run on the scheduler's queues of this driver: the
# earlier quality option carried over on upgrades, a clear refusal when the driver goes.
install(PROGRAMS src/commands/kdlinuxprint-queues.sh
        DESTINATION "${CMAKE_INSTALL_LIBEXECDIR}/kdlinuxprint" RENAME kdlinuxprint-queues
        PERMISSIONS ${_kd_mode_program})
foreach(_kd_command kdholdkey kdrelease)
  if(TARGET ${_kd_command})
    install(TARGETS ${_kd_command}
            RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" PERMISSIONS ${_kd_mode_program})
  endif()
endforeach()

# The desktop agent and its XDG autostart entry, which starts it with every graphical session
# (an absolute place of its own, as /etc/xdg is outside any prefix), when the build has it;
# and its systemd user unit, which starts it where systemd manages the session and restarts
# it when it fails.
set(KD_XDG_AUTOSTART_DIR "/etc/xdg/autostart" CACHE PATH
    "Where the desktop agent's autostart entry goes (XDG autostart)")
set(KD_SYSTEMD_USER_UNIT_DIR "${CMAKE_INSTALL_PREFIX}/lib/systemd/user" CACHE PATH
    "Where the desktop agent's systemd user unit goes")
if(TARGET kdpinagent)
  install(TARGETS kdpinagent
          RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" PERMISSIONS ${_kd_mode_program})
  kd_install_destination(_kd_autostart_dest "${KD_XDG_AUTOSTART_DIR}")
  install(FILES src/agent/kdpinagent.desktop
          DESTINATION "${_kd_autostart_dest}" PERMISSIONS ${_kd_mode_data})
  configure_file(src/agent/kdpinagent.service.in "${PROJECT_BINARY_DIR}/kdpinagent.service"
                 @ONLY)
  kd_install_destination(_kd_user_unit_dest "${KD_SYSTEMD_USER_UNIT_DIR}")
  install(FILES "${PROJECT_BINARY_DIR}/kdpinagent.service"
          DESTINATION "${_kd_user_unit_dest}" PERMISSIONS ${_kd_mode_data})
  # cupsd runs its notifiers from ServerBin/notifier, as its own user.
  kd_install_destination(_kd_notifier_dest "${_kd_serverbin}/notifier")
  install(TARGETS kdpinwake
          RUNTIME DESTINATION "${_kd_notifier_dest}" PERMISSIONS ${_kd_mode_program})
endif()

# Manual pages, compressed as Debian wants them (-n: no name or time stamp in the file, so the
# same page gives the same bytes). kdlinuxprintps shares the page of kdlinuxprint.
set(_kd_man_out "${PROJECT_BINARY_DIR}/man")
set(_kd_man_pages kdlinuxprint.8 kdsecurequeue.8)
foreach(_kd_command kdholdkey kdrelease kdpinagent)
  if(TARGET ${_kd_command})
    list(APPEND _kd_man_pages ${_kd_command}.1)
  endif()
endforeach()
set(_kd_man_files)
# Each page's header names the version (@PROJECT_VERSION@ in the source), filled in here.
set(_kd_man_src "${PROJECT_BINARY_DIR}/man-src")
foreach(_kd_page IN LISTS _kd_man_pages)
  configure_file("${PROJECT_SOURCE_DIR}/man/${_kd_page}" "${_kd_man_src}/${_kd_page}" @ONLY)
  set(_kd_gz "${_kd_man_out}/${_kd_page}.gz")
  add_custom_command(
    OUTPUT "${_kd_gz}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${_kd_man_out}"
    COMMAND ${CMAKE_COMMAND} -E copy "${_kd_man_src}/${_kd_page}" "${_kd_man_out}/${_kd_page}"
    COMMAND gzip -n9f "${_kd_man_out}/${_kd_page}"
    DEPENDS "${_kd_man_src}/${_kd_page}"
    COMMENT "Compressing the manual page ${_kd_page}"
    VERBATIM)
  list(APPEND _kd_man_files "${_kd_gz}")
  string(REGEX REPLACE "^.*\\.([0-9])$" "\\1" _kd_section "${_kd_page}")
  install(FILES "${_kd_gz}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man${_kd_section}"
          PERMISSIONS ${_kd_mode_data})
endforeach()
add_custom_target(kdmanpages ALL DEPENDS ${_kd_man_files})
file(MAKE_DIRECTORY "${_kd_man_out}")
file(CREATE_LINK kdlinuxprint.8.gz "${_kd_man_out}/kdlinuxprintps.8.gz" SYMBOLIC)
install(FILES "${_kd_man_out}/kdlinuxprintps.8.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man8")

# `cmake --build build --target uninstall` removes what the last install put down (it reads
# install_manifest.txt, honouring DESTDIR as the install did) and our own PPD directory.
configure_file(cmake/Uninstall.cmake.in "${PROJECT_BINARY_DIR}/Uninstall.cmake" @ONLY)
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -P "${PROJECT_BINARY_DIR}/Uninstall.cmake"
  COMMENT "Removing the installed files"
  VERBATIM)
