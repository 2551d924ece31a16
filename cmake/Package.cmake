# SPDX-License-Identifier: Apache-2.0
# The Debian package, built with CPack (scripts/package.sh):
#   cmake -S . -B build/pkg -DKD_PACKAGE_DEB=ON -DCMAKE_INSTALL_PREFIX=/usr && cpack ...
#
# The package holds what `cmake --install` puts down, stripped, plus the two files every
# Debian package carries in /usr/share/doc/<package>: the copyright and the compressed
# changelog, and lintian's overrides for tags that do not apply to a package built outside
# Debian; all three are kept by hand in packaging/.
set(KD_PACKAGE_NAME kdlinuxprint)
set(KD_PACKAGE_RELEASE 1)
set(KD_PACKAGE_MAINTAINER
    "kdlinuxprint maintainers <maintainers@users.noreply.c-seed-352da594.example>"
    CACHE STRING "Maintainer field of the Debian package")

# The newest changelog entry must name the version being built, or the package would lie about
# itself.
set(_kd_version "${PROJECT_VERSION}-${KD_PACKAGE_RELEASE}")
file(STRINGS "${PROJECT_SOURCE_DIR}/packaging/changelog" _kd_first LIMIT_COUNT 1)
if(NOT _kd_first MATCHES "^${KD_PACKAGE_NAME} \\(([^)]+)\\) ")
  message(FATAL_ERROR "packaging/changelog: the first line is no changelog entry: ${_kd_first}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL _kd_version)
  message(FATAL_ERROR "packaging/changelog's newest entry is ${CMAKE_MATCH_1}, the package is "
                      "${_kd_version}: the two must agree")
endif()

set(_kd_doc_dest "${CMAKE_INSTALL_DATAROOTDIR}/doc/${KD_PACKAGE_NAME}")
set(_kd_changelog_gz "${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz")
add_custom_command(
  OUTPUT "${_kd_changelog_gz}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${PROJECT_BINARY_DIR}/packaging"
  COMMAND ${CMAKE_COMMAND} -E copy "${PROJECT_SOURCE_DIR}/packaging/changelog"
          "${PROJECT_BINARY_DIR}/packaging/changelog.Debian"
  COMMAND gzip -n9f "${PROJECT_BINARY_DIR}/packaging/changelog.Debian"
  DEPENDS "${PROJECT_SOURCE_DIR}/packaging/changelog"
  VERBATIM)
add_custom_target(kdchangelog ALL DEPENDS "${_kd_changelog_gz}")
install(FILES packaging/copyright "${_kd_changelog_gz}"
        DESTINATION "${_kd_doc_dest}" PERMISSIONS ${_kd_mode_data})
install(FILES packaging/lintian-overrides RENAME ${KD_PACKAGE_NAME}
        DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides"
        PERMISSIONS ${_kd_mode_data})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${KD_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT "${KD_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "CUPS filter for PDF office printers with finishing units")
set(CPACK_PACKAGE_DESCRIPTION
    "kdlinuxprint turns a print job into the stream that office printers
with their own PDF interpreter and a finishing unit take: a PJL job
header, an XML job ticket, the PDF document unchanged, and the PJL
end-of-job trailer.

Stapling, hole punching, booklet making, cover sheets, N-up, two-sided
printing, trays, secure (held) jobs and proof copies are chosen through
the options of the PPD that comes with it. kdlinuxprintps has Ghostscript
convert PostScript jobs to PDF first; kdholdkey encodes the passcode of
a secure job; kdrelease lists a user's jobs that wait for their PIN and
answers one with the PIN. kdsecurequeue sets up a secure-print queue that
asks for the PIN when a job is printed and holds the job until it is given
(its backend is kdsecure).")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${KD_PACKAGE_RELEASE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KD_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The shared libraries (libcups2, the C++ runtime) come from dpkg-shlibdeps; pdftopdf (PDF
# jobs reach the filter through it) is in cups-filters, ps2pdf in ghostscript. cupsd itself
# and cups-driverd, which lists the PPD, are in cups.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "cups-filters, ghostscript")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "cups")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
