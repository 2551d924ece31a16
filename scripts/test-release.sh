#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Tries the README's two commands on a fresh Debian release, as a new user would:
#
#   scripts/test-release.sh [--keep] [--dir DIR] [--deb FILE] RELEASE [COMMIT]
#   scripts/test-release.sh [--keep] [--dir DIR] --upgrade EARLIER.deb NEW RELEASE [COMMIT]
#   scripts/test-release.sh [--keep] [--dir DIR] --debian-tools [--old-deb FILE] RELEASE [COMMIT]
#   scripts/test-release.sh [--keep] [--dir DIR] --arch ARCH [--reference DIR] RELEASE [COMMIT]
#   scripts/test-release.sh [--keep] [--dir DIR] --cross "ARCH..." RELEASE [COMMIT]
#
# RELEASE is bookworm (12), trixie (13) or sid. Makes a throw-away root with mmdebstrap
# (minbase and git) from this machine's own apt mirrors and its settings for the indexes'
# dates, mounts /proc, /sys, /dev, /dev/pts, and a fresh /dev/shm and /run into it, clones
# COMMIT (default: HEAD of this checkout; changes that are not committed are not part of it)
# into /root/kdlinuxprint there, and runs
# `./scripts/demo.sh`, then `./scripts/test.sh` in it. No service starts in the root
# (policy-rc.d). With --deb, then installs that package (one built on another release) there
# with apt-get and runs the end-to-end suite against it. With --upgrade, runs instead only
# scripts/upgrade-check.sh there: an office's upgrade from EARLIER.deb to NEW (a .deb, or a
# directory of the new version's .deb files), and the removal, on the root's own running
# cupsd (scripts/test-upgrade.sh builds the packages and calls this). Prints each step's
# result and time;
# the logs, and the package that the root's test.sh built, stay in build/release/RELEASE/ of
# this checkout. Exits 0 only when every step passed.
#
# With --debian-tools, the root checks the packages with Debian's own tools instead of running
# the README's commands: it installs the build dependencies and the tools, builds the source
# and binary packages (scripts/package.sh), runs lintian on them, piuparts (install and purge
# in a fresh root of the release, made here with mmdebstrap; with --old-deb, also the upgrade
# from that earlier kdlinuxprint package through apt) and autopkgtest (debian/tests/, on the
# root itself: autopkgtest-virt-null; with --old-deb, its upgrade test too). The packages and
# the tools' logs stay in build/release/RELEASE/.
#
# With --arch, the root is of that Debian architecture (arm64, s390x, i386, ...; a foreign one
# runs under qemu-user through binfmt_misc, which this script installs and enables on the
# machine): it installs the build dependencies, builds the packages with dpkg-buildpackage
# (scripts/package.sh; debian/rules runs the unit suite in the build), installs them, runs
# the end-to-end suite against them, the documents of 2 GiB and more
# (scripts/arch-large-documents.sh), and the table of jobs of scripts/arch-jobs.sh, whose
# output it compares byte for byte with the same jobs in --reference DIR (made on this
# machine; scripts/test-arch.sh makes it). The logs, the jobs and a line of figures
# (figures) stay in build/arch/RELEASE/ARCH/.
#
# With --cross, the quick form for CI: a root of this machine's own architecture with Debian's
# cross compilers and the other architectures' libraries (multiarch) builds the programs and
# the unit suite for each ARCH (say "i386 s390x": 32-bit; big-endian with unsigned char) and
# runs the suite there, a foreign architecture's programs under qemu-user. No package is
# built and the end-to-end suite does not run. Logs in build/cross/.
#
# On every way out (success, failure, SIGINT, SIGTERM) it kills the processes whose root is
# inside the new root, unmounts everything below it, deepest first, and removes it, unless
# --keep is given. The root goes into a new directory in DIR (default /var/tmp); a whole run
# takes a few GB there. Run as root; `scripts/deps.sh --release` installs mmdebstrap.
set -eu
cd "$(dirname "$0")/.."
checkout=$PWD

usage() {
    echo "usage: scripts/test-release.sh [--keep] [--dir DIR] [--deb FILE | --debian-tools [--old-deb FILE] | --upgrade EARLIER.deb NEW | --arch ARCH [--reference DIR] | --cross \"ARCH...\"] bookworm|trixie|sid [COMMIT]" >&2
    exit 2
}
keep=0
parent_dir=/var/tmp
deb=""
upgrade_from=""
upgrade_to=""
debian_tools=0
old_deb=""
arch=""
reference=""
cross=""
while [ $# -gt 0 ]; do
    case $1 in
        --keep) keep=1; shift ;;
        --upgrade)
            [ $# -ge 3 ] && [ -f "$2" ] && [ -e "$3" ] || usage
            upgrade_from=$(realpath "$2"); upgrade_to=$(realpath "$3"); shift 3 ;;
        --dir) [ $# -ge 2 ] || usage; parent_dir=$2; shift 2 ;;
        --deb) [ $# -ge 2 ] && [ -f "$2" ] || usage; deb=$(realpath "$2"); shift 2 ;;
        --debian-tools) debian_tools=1; shift ;;
        --old-deb) [ $# -ge 2 ] && [ -f "$2" ] || usage; old_deb=$(realpath "$2"); shift 2 ;;
        --arch) [ $# -ge 2 ] || usage; arch=$2; shift 2 ;;
        --cross) [ $# -ge 2 ] && [ -n "$2" ] || usage; cross=$2; shift 2 ;;
        --reference) [ $# -ge 2 ] && [ -d "$2" ] || usage; reference=$(realpath "$2"); shift 2 ;;
        -*) usage ;;
        *) break ;;
    esac
done
if [ $# -lt 1 ] || [ $# -gt 2 ]; then usage; fi
if [ -n "$old_deb" ] && [ "$debian_tools" -eq 0 ]; then usage; fi
if [ -n "$deb" ] && [ "$debian_tools" -eq 1 ]; then usage; fi
if [ -n "$upgrade_from" ] && { [ -n "$deb" ] || [ "$debian_tools" -eq 1 ]; }; then usage; fi
if [ -n "$arch" ] && { [ -n "$deb" ] || [ "$debian_tools" -eq 1 ] || [ -n "$upgrade_from" ]; }; then usage; fi
if [ -n "$reference" ] && [ -z "$arch" ]; then usage; fi
if [ -n "$cross" ] && { [ -n "$arch" ] || [ -n "$deb" ] || [ "$debian_tools" -eq 1 ] || [ -n "$upgrade_from" ]; }; then usage; fi
release=$1
case $release in bookworm | trixie | sid) ;; *) usage ;; esac
if [ "$(id -u)" -ne 0 ]; then
    echo "test-release.sh: run as root (mmdebstrap, mount and chroot need it)" >&2
    exit 1
fi
command -v mmdebstrap >/dev/null || { echo "test-release.sh: no mmdebstrap: run scripts/deps.sh --release" >&2; exit 1; }
commit=$(git -C "$checkout" rev-parse --verify "${2:-HEAD}^{commit}") || usage
[ -z "$(git -C "$checkout" status --porcelain --untracked-files=no)" ] || [ $# -eq 2 ] ||
    echo "test-release.sh: note: uncommitted changes are not tested, only $commit"

# The mirrors: the URIs that this machine's apt sources give for its own release and for its
# security updates, in one-line or deb822 form.
host_release=$(. /etc/os-release && echo "$VERSION_CODENAME")
# source_uris: "URI SUITE" for every enabled deb source.
source_uris() {
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        sed -n 's/^[[:space:]]*deb[[:space:]]\{1,\}\(\[[^]]*\][[:space:]]*\)\{0,1\}\([^[:space:]]\{1,\}\)[[:space:]]\{1,\}\([^[:space:]]\{1,\}\).*/\2 \3/p' "$f"
    done
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk '
            function flush() {
                if (types ~ /(^| )deb( |$)/ && enabled != "no")
                    for (i = 1; i <= nu; i++) for (j = 1; j <= ns; j++) print u[i], s[j]
                types = ""; enabled = ""; nu = 0; ns = 0
            }
            /^[[:space:]]*$/ { flush(); next }
            /^#/ { next }
            { key = tolower($1); sub(/:$/, "", key); $1 = "" }
            key == "types" { types = $0 }
            key == "enabled" { enabled = tolower($2) }
            key == "uris" { nu = split($0, u, " ") }
            key == "suites" { ns = split($0, s, " ") }
            END { flush() }
        ' "$f"
    done
}
mirror=$(source_uris | awk -v r="$host_release" '$2 == r { print $1; exit }')
security=$(source_uris | awk -v r="$host_release-security" '$2 == r { print $1; exit }')
[ -n "$mirror" ] || { echo "test-release.sh: no apt source for $host_release in /etc/apt/sources.list*" >&2; exit 1; }
set -- "deb $mirror $release main"
# --cross installs the libraries of several architectures side by side, which must be of one
# version; the update suites do not always carry the same on every architecture (seen:
# libcups2-dev of bookworm-security at deb12u11 for i386, deb12u9 for s390x), the release's
# point release does.
if [ "$release" != sid ] && [ -z "$cross" ]; then
    set -- "$@" "deb $mirror $release-updates main"
    [ -z "$security" ] || set -- "$@" "deb $security $release-security main"
fi

# Whether apt accepts indexes past their Valid-Until date or with a date in the future is the
# machine's own choice (a mirror that serves a snapshot of the archive needs both off): the
# root gets the same settings, for mmdebstrap and for apt inside it.
apt_setting() {
    apt-config dump "$1" | sed -n "s/^$1 \"\(.*\)\";\$/\1/p"
}
check_valid_until=$(apt_setting Acquire::Check-Valid-Until)
check_date=$(apt_setting Acquire::Check-Date)

logs=$checkout/build/release/$release
[ -z "$arch" ] || logs=$checkout/build/arch/$release/$arch
[ -z "$cross" ] || logs=$checkout/build/cross
mkdir -p "$logs"
mkdir -p "$parent_dir"
parent=$(cd "$(mktemp -d "$parent_dir/kdrelease-$release${arch:+-$arch}-XXXXXX")" && pwd -P)
case $parent in *[[:space:]]* | *\\*) echo "test-release.sh: $parent: a path with blanks" >&2; rmdir "$parent"; exit 1 ;; esac
root=$parent/root
job=""

# The mount points at or below the root, in the order they were mounted.
mounts_inside() {
    awk -v r="$root" '$5 == r || index($5, r "/") == 1 { print $5 }' /proc/self/mountinfo
}
# The processes whose root directory is the new root or below it.
processes_inside() {
    for p in /proc/[0-9]*; do
        r=$(readlink "$p/root" 2>/dev/null) || continue
        case $r in "$root" | "$root"/*) echo "${p#/proc/}" ;; esac
    done
}
kill_inside() {
    for signal in TERM TERM TERM KILL KILL; do
        pids=$(processes_inside)
        [ -n "$pids" ] || return 0
        # shellcheck disable=SC2086
        kill -s "$signal" $pids 2>/dev/null || true
        sleep 1
    done
    pids=$(processes_inside)
    [ -z "$pids" ] || echo "test-release.sh: still running inside the root: $pids" >&2
}
cleanup() {
    status=$?
    trap '' INT TERM
    kill_inside
    if [ -n "$job" ]; then
        for signal in TERM TERM TERM TERM TERM KILL; do
            kill -s "$signal" -- "-$job" 2>/dev/null || break
            sleep 1
        done
        wait "$job" 2>/dev/null || true
    fi
    kill_inside
    for _ in 1 2 3; do
        left=$(mounts_inside | tac)
        [ -n "$left" ] || break
        for m in $left; do umount -l "$m" 2>/dev/null || true; done
    done
    left=$(mounts_inside)
    if [ -n "$left" ]; then
        echo "test-release.sh: could not unmount: $(echo $left)" >&2
        echo "test-release.sh: $root is left in place" >&2
        status=1
    elif [ "$keep" -eq 1 ]; then
        echo "root kept: $root (chroot $root /bin/bash)"
    else
        rm -rf --one-file-system "$parent"
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'echo "test-release.sh: interrupted (SIGINT)" >&2; exit 130' INT
trap 'echo "test-release.sh: terminated (SIGTERM)" >&2; exit 143' TERM

# run_step NAME LOG COMMAND...: runs the command in a session of its own (so that cleanup can
# stop all of it), its output into LOG, and waits in a way that a signal interrupts. Sets
# step_status and step_seconds.
run_step() {
    name=$1
    log=$2
    shift 2
    echo "== $name (log: $log)"
    t0=$(date +%s)
    setsid -w "$@" >"$log" 2>&1 </dev/null &
    job=$!
    if wait "$job"; then step_status=0; else step_status=$?; fi
    job=""
    step_seconds=$(($(date +%s) - t0))
    if [ "$step_status" -ne 0 ]; then
        tail -n 40 "$log" | sed 's/^/  | /'
    fi
    results="$results
$(printf '%-20s %-7s %6s s' "$name" "$([ "$step_status" -eq 0 ] && echo ok || echo "FAILED($step_status)")" "$step_seconds")"
    [ "$step_status" -eq 0 ] || failures=$((failures + 1))
}
results=""
failures=0

# Another architecture's programs run through binfmt_misc: qemu-user-static registers its
# interpreters there (binfmt-support), and mmdebstrap checks with arch-test that they run.
if { [ -n "$arch" ] && [ "$arch" != "$(dpkg --print-architecture)" ]; } || [ -n "$cross" ]; then
    for p in qemu-user-static binfmt-support arch-test; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
            DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o DPkg::Lock::Timeout=600 \
                --no-install-recommends "$p" >/dev/null || exit 1
    done
    [ -e /proc/sys/fs/binfmt_misc/status ] ||
        mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc || exit 1
    update-binfmts --enable >/dev/null 2>&1 || :
fi

echo "test-release.sh: $release${arch:+ ($arch)}, commit $commit, root $root"
echo "sources:"
printf '  %s\n' "$@"
# --cross: the cross compilers and each architecture's build dependencies of the suite.
cross_include=""
cross_archs=""
for a in $cross; do
    cross_archs="$cross_archs,$a"
    cross_include="$cross_include,crossbuild-essential-$a,libcups2-dev:$a,libgtest-dev:$a,libgmock-dev:$a"
done
[ -z "$cross" ] ||
    cross_include="cmake,make,dpkg-dev,python3,cups-client,ghostscript,qpdf,poppler-utils,binutils$cross_include"
run_step mmdebstrap "$logs/mmdebstrap.log" \
    mmdebstrap --mode=root --variant=minbase --include=git ${arch:+"--arch=$arch"} \
    ${cross:+"--architectures=$(dpkg --print-architecture)$cross_archs"} \
    ${cross:+"--include=$cross_include"} \
    ${check_valid_until:+"--aptopt=Acquire::Check-Valid-Until \"$check_valid_until\""} \
    ${check_date:+"--aptopt=Acquire::Check-Date \"$check_date\""} \
    "$release" "$root" "$@"
[ "$step_status" -eq 0 ] || exit 1

# No service starts in the root: cups' maintainer scripts would start a cupsd there.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"
for f in resolv.conf hosts; do
    [ -s "$root/etc/$f" ] || cp -L "/etc/$f" "$root/etc/$f"
done
# The root is a mount point of its own, as / is on a machine: what unshares a mount namespace
# and makes / private in it (a test of the suite does) needs that. Private: no mount below it
# shows anywhere else.
mount --bind "$root" "$root"
mount --make-private "$root"
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
mount --make-rslave "$root/sys"
mount --bind /dev "$root/dev"
mount --make-slave "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
mount --make-slave "$root/dev/pts"
mkdir -p "$root/dev/shm"
mount -t tmpfs -o mode=1777,nosuid,nodev shm "$root/dev/shm"
mount -t tmpfs -o mode=755,nosuid,nodev run "$root/run"

git clone --quiet --no-hardlinks --no-checkout "$checkout" "$root/root/kdlinuxprint"
git -C "$root/root/kdlinuxprint" checkout --quiet --detach "$commit"

# in_root NAME LOG COMMAND: a step that runs the shell command as root in the checkout, with a
# login's plain environment.
in_root() {
    run_step "$1" "$logs/$2.log" \
        chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        sh -c "cd /root/kdlinuxprint && $3"
}
# The Debian tools' steps (--debian-tools); the arguments are the root's apt sources.
debian_tools_steps() {
    apt_options=""
    no_valid_until=""
    if [ "$check_valid_until" = false ]; then
        apt_options="-o Acquire::Check-Valid-Until=false"
        no_valid_until=--no-check-valid-until
    fi
    # piuparts' fresh roots are unpacked from a tarball of the release made here, from the
    # same sources as this root; the earlier package is offered to them as a repository of
    # its own, bind-mounted from this root.
    run_step "mmdebstrap (piuparts)" "$logs/piuparts-base.log" \
        mmdebstrap --mode=root --variant=minbase \
        ${check_valid_until:+"--aptopt=Acquire::Check-Valid-Until \"$check_valid_until\""} \
        ${check_date:+"--aptopt=Acquire::Check-Date \"$check_date\""} \
        "$release" "$root/var/tmp/piuparts-base.tar.gz" "$@"
    old_repo=/var/tmp/kdlinuxprint-old
    if [ -n "$old_deb" ]; then
        mkdir -p "$root$old_repo"
        cp "$old_deb" "$root$old_repo/"
        old_in_root=$old_repo/$(basename "$old_deb")
    fi
    in_root "build dependencies" debian-deps \
        "export DEBIAN_FRONTEND=noninteractive; apt-get -q $apt_options update &&
         apt-get install -y -q -o DPkg::Lock::Timeout=600 --no-install-recommends lintian piuparts autopkgtest dpkg-dev apt-utils &&
         apt-get build-dep -y -q -o DPkg::Lock::Timeout=600 --no-install-recommends ./"
    [ "$step_status" -eq 0 ] || return 0
    in_root ./scripts/package.sh package ./scripts/package.sh
    cp "$root"/root/kdlinuxprint/build/pkg/*.deb "$root"/root/kdlinuxprint/build/pkg/*.changes "$logs/" 2>/dev/null || :
    [ "$step_status" -eq 0 ] || return 0
    in_root lintian lintian "lintian --fail-on error,warning --display-info build/pkg/*.changes"
    debs="build/pkg/printer-driver-kdlinuxprint_*.deb build/pkg/kdlinuxprint_*_all.deb"
    # The desktop agent's package, which had no earlier version: installed and purged, and a
    # dependency of the installed-package suite.
    agent_deb="build/pkg/kdlinuxprint-pin-agent_*.deb"
    piuparts="piuparts -d $release -m $mirror -b /var/tmp/piuparts-base.tar.gz $no_valid_until --no-eatmydata"
    in_root "piuparts install" piuparts-install "$piuparts --no-upgrade-test $debs $agent_deb"
    if [ -n "$old_deb" ]; then
        in_root "piuparts upgrade" piuparts-upgrade \
            "cd $old_repo && apt-ftparchive packages . >Packages && cd - >/dev/null &&
             $piuparts --bindmount=$old_repo --extra-repo='deb [trusted=yes] file://$old_repo ./' \
                 --no-install-purge-test $debs"
        env_old="--env=KD_OLD_DEB=$old_in_root"
    else
        env_old=""
    fi
    in_root "autopkgtest (null)" autopkgtest \
        "autopkgtest $env_old --output-dir=/var/tmp/autopkgtest-out build/pkg/*.dsc $debs $agent_deb -- null"
    cp -r "$root/var/tmp/autopkgtest-out" "$logs/" 2>/dev/null || :
}

# The steps of --arch. The packages' build runs the unit suite (debian/rules); its figures
# are read from the build's log, the end-to-end suite's from its own.
arch_steps() {
    apt_options=""
    [ "$check_valid_until" != false ] || apt_options="-o Acquire::Check-Valid-Until=false"
    e2e_packages="cups cups-daemon cups-client cups-filters cups-ipp-utils ghostscript
        poppler-utils qpdf xvfb xdotool dbus-daemon python3-pyqt5 dpkg-dev"
    in_root "build dependencies" arch-deps \
        "export DEBIAN_FRONTEND=noninteractive; apt-get -q $apt_options update &&
         apt-get build-dep -y -q --no-install-recommends ./ &&
         apt-get install -y -q --no-install-recommends $(echo $e2e_packages) &&
         { [ -n \"\$(apt-cache madison chromium)\" ] || { echo 'no chromium on this architecture'; exit 0; }
           apt-get install -y -q --no-install-recommends chromium; }"
    [ "$step_status" -eq 0 ] || return 0
    # KD_ARCH_JOBS: the build's parallel jobs (nproc, which package.sh asks, honours
    # OMP_NUM_THREADS), so that several emulated builds at once do not exhaust the memory.
    in_root "package, unit suite" package \
        "${KD_ARCH_JOBS:+OMP_NUM_THREADS=$KD_ARCH_JOBS }./scripts/package.sh"
    pkg_log=$root/root/kdlinuxprint/build/pkg/build.log
    cp "$pkg_log" "$logs/package-build.log" 2>/dev/null || :
    unit=$(sed -n 's/^[0-9]*% tests passed, \([0-9]*\) tests failed out of \([0-9]*\)$/\2 \1/p' \
        "$logs/package-build.log" 2>/dev/null | tail -n 1)
    unit_skipped=$(grep -c '(Skipped)$' "$logs/package-build.log" 2>/dev/null) || :
    [ "$step_status" -eq 0 ] || return 0
    in_root "install" install \
        "DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
             ./build/pkg/printer-driver-kdlinuxprint_*.deb ./build/pkg/kdlinuxprint_*_all.deb \
             ./build/pkg/kdlinuxprint-pin-agent_*.deb"
    [ "$step_status" -eq 0 ] || return 0
    in_root "e2e (installed)" e2e "KD_E2E_INSTALLED=1 build/pkg/kdlinuxprint-*/obj-*/kde2etests"
    e2e=$(grep -cE '^\[       OK \]' "$logs/e2e.log") || :
    e2e_failed=$(grep -cE '^\[  FAILED  \] [A-Za-z].* \([0-9]+ ms\)$' "$logs/e2e.log") || :
    e2e_skipped=$(grep -cE '^\[  SKIPPED \] [A-Za-z].* \([0-9]+ ms\)$' "$logs/e2e.log") || :
    in_root "documents of 2 GiB+" large "./scripts/arch-large-documents.sh /usr/lib/cups/filter"
    grep -E '^(PASS|FAIL) ' "$logs/large.log" | sed 's/^/  /'
    large=$([ "$step_status" -eq 0 ] && echo ok || echo FAILED)
    rm -rf "$root/root/jobs"
    in_root "jobs" jobs \
        "./scripts/arch-jobs.sh /usr/lib/cups/filter /usr/share/ppd/kdlinuxprint/kdlinuxprint.ppd /root/jobs"
    rm -rf "$logs/jobs"
    cp -r "$root/root/jobs" "$logs/jobs" 2>/dev/null || :
    # Ghostscript's PDF file ID (/ID in the trailer) is a digest that takes in the time as
    # the machine's own binary words, as far as the results show: with SOURCE_DATE_EPOCH it is
    # the same on every run and on arm64 as on amd64, but not on i386 (32-bit) or s390x
    # (big-endian). A job that differs in that line alone is counted apart, and said so.
    jobs_same=0
    jobs_all=0
    jobs_gs_id=0
    without_id() {
        LC_ALL=C sed 's#^/ID \[<[0-9A-F]*><[0-9A-F]*>\]$#/ID#' "$1"
    }
    if [ -n "$reference" ] && [ -d "$logs/jobs" ]; then
        for want in "$reference"/*.job "$reference"/*.err; do
            jobs_all=$((jobs_all + 1))
            got=$logs/jobs/$(basename "$want")
            if cmp -s "$want" "$got"; then
                jobs_same=$((jobs_same + 1))
            elif [ -f "$got" ] && without_id "$got" >"$got.noid" &&
                without_id "$want" | cmp -s - "$got.noid"; then
                jobs_gs_id=$((jobs_gs_id + 1))
                echo "  the same as the reference but for Ghostscript's file ID: $(basename "$want")"
            else
                echo "  differs from the reference: $(basename "$want")"
            fi
            rm -f "$got.noid"
        done
        [ "$((jobs_same + jobs_gs_id))" -eq "$jobs_all" ] || {
            failures=$((failures + 1))
            results="$results
$(printf '%-20s %-7s' "jobs as the reference" FAILED)"
        }
    fi
    printf '%s build=%s unit=%s/%s-failed/%s-skipped e2e=%s-ok/%s-failed/%s-skipped large=%s jobs=%s/%s%s\n' \
        "$arch" "$([ -n "$unit" ] && echo ok || echo FAILED)" \
        "${unit% *}" "${unit#* }" "${unit_skipped:-0}" "${e2e:-0}" "${e2e_failed:-0}" \
        "${e2e_skipped:-0}" "$large" "$jobs_same" "$jobs_all" \
        "$([ "$jobs_gs_id" -eq 0 ] || echo " (+$jobs_gs_id but for Ghostscript's /ID)")" >"$logs/figures"
}

# The steps of --cross: for each architecture, its build (the GNU triplet's compilers; CMake
# then looks for the libraries in that architecture's multiarch directories) and its unit
# suite, which runs a foreign architecture's programs through binfmt_misc, one test at a
# time as scripts/test.sh runs it (tests watch /tmp for the filter's temporary files).
cross_steps() {
    for a in $cross; do
        triplet=$(chroot "$root" dpkg-architecture -a "$a" -qDEB_HOST_GNU_TYPE 2>/dev/null) || {
            echo "test-release.sh: $a: no such Debian architecture" >&2
            failures=$((failures + 1))
            continue
        }
        in_root "build ($a)" "build-$a" \
            "cmake -S . -B build-$a -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKD_WERROR=ON \
                 -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR=$a \
                 -DCMAKE_C_COMPILER=$triplet-gcc -DCMAKE_CXX_COMPILER=$triplet-g++ \
                 -DKD_BUILD_BENCH=OFF -DKD_BUILD_PIN_AGENT=OFF >/dev/null &&
             cmake --build build-$a -j $(nproc)"
        [ "$step_status" -eq 0 ] || continue
        in_root "unit suite ($a)" "unit-$a" \
            "cd build-$a && ctest --output-on-failure --timeout 900 -LE e2e"
        sed -n 's/^\([0-9]*% tests passed.*\)/  \1/p' "$logs/unit-$a.log"
    done
}

if [ -n "$cross" ]; then
    cross_steps
    echo "== $release (cross: $cross), commit $(echo "$commit" | cut -c1-12)$results"
    [ "$failures" -eq 0 ]
    exit
fi

if [ -n "$arch" ]; then
    arch_steps
    echo "== $release ($arch), commit $(echo "$commit" | cut -c1-12)$results"
    [ ! -f "$logs/figures" ] || cat "$logs/figures"
    [ "$failures" -eq 0 ]
    exit
fi

if [ "$debian_tools" -eq 1 ] || [ -n "$upgrade_from" ]; then
    if [ "$debian_tools" -eq 1 ]; then
        debian_tools_steps "$@"
    else
        cp "$upgrade_from" "$root/root/earlier.deb"
        mkdir -p "$root/root/new"
        # A directory: the new version's packages, without the debug symbols.
        if [ -d "$upgrade_to" ]; then
            for f in "$upgrade_to"/*.deb; do
                case $f in *-dbgsym_*) ;; *) cp "$f" "$root/root/new/" ;; esac
            done
        else
            cp "$upgrade_to" "$root/root/new/"
        fi
        in_root "upgrade and removal" upgrade \
            "./scripts/upgrade-check.sh /root/earlier.deb /root/new/*.deb"
        grep -E '^(PASS|FAIL|upgrade-check):' "$logs/upgrade.log" | sed 's/^/  /'
    fi
    echo "== $release, commit $(echo "$commit" | cut -c1-12)$results"
    [ "$failures" -eq 0 ]
    exit
fi

in_root ./scripts/demo.sh demo ./scripts/demo.sh
in_root ./scripts/test.sh test ./scripts/test.sh
cp "$root"/root/kdlinuxprint/build/pkg/*.deb "$logs/" 2>/dev/null || :

if [ -n "$deb" ]; then
    cp "$deb" "$root/root/"
    in_root "apt-get install --deb" deb-install "DEBIAN_FRONTEND=noninteractive apt-get install -y -o DPkg::Lock::Timeout=600 --no-install-recommends /root/$(basename "$deb")"
    [ "$step_status" -ne 0 ] ||
        in_root "e2e against --deb" deb-e2e "KD_E2E_INSTALLED=1 ./build/kde2etests; s=\$?; apt-get purge -y -qq -o DPkg::Lock::Timeout=600 printer-driver-kdlinuxprint; exit \$s"
fi

echo "== $release, commit $(echo "$commit" | cut -c1-12)$results"
[ "$failures" -eq 0 ]
