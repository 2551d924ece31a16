#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Checks the installation of kdlinuxprint the way an administrator gets it, as root, after
# ./scripts/build.sh has built ./build:
#
#  1. a staged `cmake --install` of ./build puts every file where CUPS wants it, with the
#     right modes, and the `uninstall` target takes all of it away again;
#  2. the Debian source and binary packages build (scripts/package.sh, dpkg-buildpackage),
#     lintian finds no error or warning in them, and a second build of the same commit in
#     another build directory, later, gives the same .deb files byte for byte;
#  3. the driver's package installs with apt-get; a scheduler that uses the system's CUPS
#     directories lists the PPD (`lpinfo -m`), and the end-to-end suite runs against the
#     installed filters and PPD with a queue made by `lpadmin -m`;
#  4. removing the package leaves none of its files behind, and the PPD is no longer listed.
#
# The package is installed on this machine for the duration of the run and purged at the end,
# also when a step fails. A driver package (printer-driver-kdlinuxprint, or the earlier
# kdlinuxprint) that was installed before the run is left alone: the run stops instead.
set -eu
cd "$(dirname "$0")/.."
root=$PWD

if [ "$(id -u)" -ne 0 ]; then
    echo "package-test.sh: run as root (it installs and removes the package)" >&2
    exit 1
fi

passed=0
failed=0
pass() { passed=$((passed + 1)); echo "ok: $*"; }
fail() { failed=$((failed + 1)); echo "FAILED: $*"; }
# Every check either passes or counts as a failure; a step that the rest depends on stops the
# run with `die`.
check() {
    what=$1
    shift
    if "$@"; then pass "$what"; else fail "$what"; fi
}
die() {
    echo "FAILED: $*"
    exit 1
}
# Seconds since the epoch, for the step times.
now() { date +%s; }
step_start=$(now)
step_done() {
    t=$(now)
    echo "== $1: $((t - step_start)) s"
    step_start=$t
}

work=$(mktemp -d /tmp/kdpkgtest-XXXXXX)
cupsd_pid=""
installed_by_us=0
package=printer-driver-kdlinuxprint
agent_package=kdlinuxprint-pin-agent
# Another apt or dpkg run (a fresh machine's unattended upgrades) may hold apt's locks: each apt
# step waits for them up to ten minutes, as scripts/deps.sh does.
apt_wait="-o DPkg::Lock::Timeout=600"
cleanup() {
    if [ -n "$cupsd_pid" ]; then
        kill "$cupsd_pid" 2>/dev/null || true
        wait "$cupsd_pid" 2>/dev/null || true
    fi
    if [ "$installed_by_us" -eq 1 ]; then
        DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq $apt_wait "$package" "$agent_package" >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

filter_dir="$(cups-config --serverbin)/filter"
ppd_dir=/usr/share/ppd/kdlinuxprint

# mode_is PATH MODE OWNER: the file exists with exactly that mode and owner:group.
mode_is() {
    [ -e "$1" ] && [ "$(stat -c '%a %U:%G' "$1")" = "$2 $3" ]
}
# gzipped_roff PATH: a gzip file with no name or time stamp inside, holding a manual page.
gzipped_roff() {
    [ -f "$1" ] && gzip -t "$1" && [ "$(od -An -tu4 -j4 -N4 "$1" | tr -d ' ')" = 0 ] &&
        [ "$(od -An -tx1 -j3 -N1 "$1" | tr -d ' ')" = 00 ] &&
        gzip -dc "$1" | grep -q '^\.TH '
}

# ---------------------------------------------------------------------------------------------
# 1. The install rules, staged below a scratch DESTDIR.
stage=$work/stage
[ -f build/CMakeCache.txt ] || die "no ./build: run ./scripts/build.sh first"
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' build/CMakeCache.txt)
DESTDIR=$stage cmake --install build >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; die "cmake --install"; }
for f in kdlinuxprint kdlinuxprintps; do
    check "installed filter $filter_dir/$f, mode 755, root:root" \
        mode_is "$stage$filter_dir/$f" 755 root:root
done
check "filter directory mode 755" mode_is "$stage$filter_dir" 755 root:root
check "installed PPD $ppd_dir/kdlinuxprint.ppd, mode 644" \
    mode_is "$stage$ppd_dir/kdlinuxprint.ppd" 644 root:root
backend_dir="$(cups-config --serverbin)/backend"
check "installed backend $backend_dir/kdsecure, mode 744 (cupsd runs it as root)" \
    mode_is "$stage$backend_dir/kdsecure" 744 root:root
check "$backend_dir/kdlinuxprint links to kdsecure" \
    test "$(readlink "$stage$backend_dir/kdlinuxprint")" = kdsecure
for command in kdholdkey kdrelease; do
    check "installed $prefix/bin/$command, mode 755" mode_is "$stage$prefix/bin/$command" 755 root:root
done
check "installed $prefix/sbin/kdsecurequeue, mode 755" \
    mode_is "$stage$prefix/sbin/kdsecurequeue" 755 root:root
for page in man8/kdlinuxprint.8.gz man8/kdsecurequeue.8.gz man1/kdholdkey.1.gz man1/kdrelease.1.gz; do
    check "installed manual page $page, gzip -n" gzipped_roff "$stage$prefix/share/man/$page"
done
check "man8/kdlinuxprintps.8.gz links to kdlinuxprint.8.gz" \
    test "$(readlink "$stage$prefix/share/man/man8/kdlinuxprintps.8.gz")" = kdlinuxprint.8.gz

DESTDIR=$stage cmake --build build --target uninstall >"$work/uninstall.log" 2>&1 ||
    { cat "$work/uninstall.log"; die "the uninstall target"; }
left=$(find "$stage" ! -type d)
check "the uninstall target leaves no file behind" test -z "$left"
[ -z "$left" ] || echo "$left"
check "the uninstall target removes the PPD directory" test ! -e "$stage$ppd_dir"
step_done "staged install and uninstall"

# deb_differences A B: where two .deb files differ, member by member of the ar archive and,
# inside a tar member, file by file, with the listings' differences (modes, owners, times).
deb_differences() {
    for side in a b; do
        rm -rf "$work/cmp.$side"
        mkdir -p "$work/cmp.$side/files"
    done
    (cd "$work/cmp.a" && ar x "$1") && (cd "$work/cmp.b" && ar x "$2") || return 0
    echo "  ar members: $(ar t "$1" | tr '\n' ' ')/ $(ar t "$2" | tr '\n' ' ')"
    for m in $(ar t "$1"); do
        cmp -s "$work/cmp.a/$m" "$work/cmp.b/$m" && continue
        echo "  differs: $m"
        case $m in *.tar.*) ;; *) continue ;; esac
        for side in a b; do
            tar -tvf "$work/cmp.$side/$m" >"$work/cmp.$side/listing"
            tar -xf "$work/cmp.$side/$m" -C "$work/cmp.$side/files"
        done
        # Modes, owners, sizes and times, by name; then the order of the files.
        for side in a b; do sort -k6 "$work/cmp.$side/listing" >"$work/cmp.$side/sorted"; done
        diff "$work/cmp.a/sorted" "$work/cmp.b/sorted" | sed 's/^/    /'
        tar -tf "$work/cmp.b/$m" >"$work/cmp.b/names"
        tar -tf "$work/cmp.a/$m" | cmp -s - "$work/cmp.b/names" || echo "    the files stand in another order"
        tar -tf "$work/cmp.a/$m" | while read -r f; do
            [ -f "$work/cmp.a/files/$f" ] || continue
            cmp -s "$work/cmp.a/files/$f" "$work/cmp.b/files/$f" || echo "    differs: $m: $f"
        done
    done
}

# ---------------------------------------------------------------------------------------------
# 2. The packages, lintian and a second build.
debs=$(./scripts/package.sh) || die "scripts/package.sh"
deb=$(echo "$debs" | grep "/${package}_[^/]*\.deb\$") || die "package.sh built no $package"
agent_deb=$(echo "$debs" | grep "/${agent_package}_[^/]*\.deb\$") || die "package.sh built no $agent_package"
for d in $debs; do
    echo "package: $d ($(stat -c %s "$d") bytes)"
    dpkg-deb --field "$d" Package Version Architecture Depends Recommends Breaks Replaces Section | sed 's/^/  /'
done
changes=$(ls "$(dirname "$deb")"/*.changes)
step_done "package build"

# The same commit again, in a build directory outside the checkout, a little later: a
# distribution that rebuilds the packages to verify them must get the same bytes.
sleep 1
debs_again=$(PKG_BUILD_DIR="$work/pkg-again" ./scripts/package.sh) || die "scripts/package.sh, second build"
for d in $debs; do
    d_again=$work/pkg-again/$(basename "$d")
    if cmp -s "$d" "$d_again"; then
        pass "a second build in $work/pkg-again gives the same $(basename "$d"), byte for byte"
    else
        fail "a second build in $work/pkg-again gives a different $(basename "$d")"
        [ -f "$d_again" ] && deb_differences "$d" "$d_again"
    fi
done
check "the second build makes the same packages" \
    test "$(echo "$debs" | xargs -n1 basename)" = "$(echo "$debs_again" | xargs -n1 basename)"
step_done "second package build"

# lintian on the source package and every binary package, as the .changes file lists them.
# It warns about being run as root on standard error only; its verdict does not depend on it.
echo "lintian:"
if lintian --fail-on error,warning --display-info "$changes" >"$work/lintian.log" 2>&1; then
    pass "lintian reports no error and no warning"
else
    fail "lintian reports errors or warnings"
fi
sed 's/^/  /' "$work/lintian.log"
dpkg-deb -x "$deb" "$work/unpacked"
# The libcups package is the one that owns the libcups.so the packaged filter loads: its name
# changes between releases (libcups2 on Debian 12, libcups2t64 on 13 and later), and the
# package must depend on the one this build linked.
libcups_so=$(ldd "$work/unpacked$filter_dir/kdlinuxprint" | awk '$1 ~ /^libcups\.so\./ { print $3 }')
[ -n "$libcups_so" ] || die "the packaged filter does not load libcups"
libcups_pkg=$( { dpkg -S "$(readlink -f "$libcups_so")" 2>/dev/null || dpkg -S "$libcups_so"; } |
    sed -n '1s/^\([^:,]*\).*/\1/p')
[ -n "$libcups_pkg" ] || die "no installed package owns $libcups_so"
echo "the filter loads $libcups_so, from the package $libcups_pkg"
depends=$(dpkg-deb --field "$deb" Depends)
for dep in "$libcups_pkg" cups-filters ghostscript; do
    check "Depends names $dep" sh -c 'echo "$1" | grep -Eq "(^|, )$2( |,|\$)"' - "$depends" "$dep"
done
for f in kdlinuxprint kdlinuxprintps; do
    check "$f in the package is stripped" \
        sh -c "file -b '$work/unpacked$filter_dir/$f' | grep -q ', stripped'"
done
step_done "lintian"

# ---------------------------------------------------------------------------------------------
# 3. Installed on this machine.
for p in "$package" "$agent_package" kdlinuxprint; do
    if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'installed'; then
        die "a $p package is already installed here; remove it (dpkg --purge $p) and run again"
    fi
done
for d in "$deb" "$agent_deb"; do
    dpkg-deb -c "$d" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }'
done >"$work/files"
# No file of the packages may exist before, or "nothing is left" afterwards would prove nothing.
while read -r f; do
    [ ! -e "$f" ] && [ ! -L "$f" ] || die "$f exists before the package is installed (an install from source? see the README)"
done <"$work/files"

installed_by_us=1
# The desktop agent's package too: the suite's agent cases run the installed agent.
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $apt_wait --no-install-recommends "$deb" "$agent_deb" \
    >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; die "apt-get install $deb $agent_deb"; }
pass "apt-get install $deb $agent_deb"
check "kdpinagent is on the search path" sh -c 'command -v kdpinagent >/dev/null'
for f in kdlinuxprint kdlinuxprintps; do
    check "$filter_dir/$f: mode 755, root:root" mode_is "$filter_dir/$f" 755 root:root
done
check "kdholdkey is on the search path" sh -c 'command -v kdholdkey >/dev/null'
check "kdrelease is on the search path" sh -c 'command -v kdrelease >/dev/null'
check "kdsecurequeue --version names the package's version" \
    test "$(kdsecurequeue --version)" = "kdsecurequeue $(dpkg-deb --field "$deb" Version)"
step_done "install"

# A short-lived scheduler of our own: private configuration, spool, logs and socket, but the
# system's ServerBin and DataDir, so that cups-driverd scans the real PPD directories and
# cupsd would run the real filter directory. It listens on a local socket only.
start_cupsd() {
    d=$work/cups
    mkdir -p "$d/etc" "$d/spool/tmp" "$d/cache" "$d/state" "$d/log"
    chmod -R 755 "$d"
    cat >"$d/etc/cups-files.conf" <<EOF
ServerRoot $d/etc
RequestRoot $d/spool
TempDir $d/spool/tmp
CacheDir $d/cache
StateDir $d/state
ErrorLog $d/log/error_log
AccessLog $d/log/access_log
PageLog $d/log/page_log
Printcap $d/etc/printcap
User lp
Group lp
SystemGroup root
EOF
    cat >"$d/etc/cupsd.conf" <<EOF
Listen $d/cups.sock
LogLevel warn
Browsing No
WebInterface No
DefaultAuthType None
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
EOF
    cupsd -f -c "$d/etc/cupsd.conf" -s "$d/etc/cups-files.conf" &
    cupsd_pid=$!
    server=$d/cups.sock
    i=0
    until lpstat -h "$server" -r 2>/dev/null | grep -q 'is running'; do
        i=$((i + 1))
        [ "$i" -lt 100 ] || { cat "$d/log/error_log" 2>/dev/null; die "the scheduler did not start"; }
        kill -0 "$cupsd_pid" 2>/dev/null || { cat "$d/log/error_log" 2>/dev/null; die "cupsd ended at start"; }
        sleep 0.1
    done
}
start_cupsd
lpinfo -h "$server" -m >"$work/models" 2>"$work/lpinfo.err" ||
    { cat "$work/lpinfo.err"; die "lpinfo -m"; }
ppd_name=$(awk '$1 ~ /(^|\/)kdlinuxprint\/kdlinuxprint\.ppd$/ { print $1 }' "$work/models")
check "lpinfo -m lists the PPD once" test "$(echo "$ppd_name" | grep -c .)" -eq 1
[ -n "$ppd_name" ] || die "lpinfo -m does not list the PPD"
echo "lpinfo -m: $(grep -F "$ppd_name" "$work/models")"
step_done "lpinfo -m"

# The end-to-end suite against the installed filters and PPD: its scheduler links the
# system's filter directory and makes its queues with `lpadmin -m` and the name that its own
# `lpinfo -m` reports. A skipped test would prove nothing here, so it counts as a failure.
[ -x build/kde2etests ] || die "build/kde2etests is missing: run ./scripts/build.sh first"
if KD_E2E_INSTALLED=1 ./build/kde2etests >"$work/e2e.log" 2>&1; then e2e_status=0; else e2e_status=$?; fi
grep -E '^\[ *(PASSED|FAILED|SKIPPED) *\]|^\[==========\]' "$work/e2e.log" | sed 's/^/  /'
if [ "$e2e_status" -ne 0 ]; then
    cat "$work/e2e.log"
    fail "the end-to-end suite against the installed package (status $e2e_status)"
elif grep -q '^\[  SKIPPED \]' "$work/e2e.log"; then
    grep -B5 '^\[  SKIPPED \]' "$work/e2e.log"
    fail "the end-to-end suite against the installed package skipped tests"
elif ! grep -q '^\[  PASSED  \] [1-9]' "$work/e2e.log"; then
    cat "$work/e2e.log"
    fail "the end-to-end suite against the installed package ran no test"
else
    pass "the end-to-end suite against the installed package"
fi
step_done "end-to-end suite, installed"

# ---------------------------------------------------------------------------------------------
# 4. Removal.
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq $apt_wait "$package" "$agent_package" >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log"; die "apt-get purge $package $agent_package"; }
installed_by_us=0
check "dpkg no longer knows the package" \
    sh -c '! dpkg-query -W -f="\${Status}" "$1" 2>/dev/null | grep -q installed' - "$package"
left=""
while read -r f; do
    if [ -e "$f" ] || [ -L "$f" ]; then left="$left $f"; fi
done <"$work/files"
for d in "$ppd_dir" "/usr/share/doc/$package"; do
    [ ! -e "$d" ] || left="$left $d"
done
check "no file or directory of the package is left" test -z "$left"
[ -z "$left" ] || echo "left behind:$left"
lpinfo -h "$server" -m >"$work/models" 2>&1 || die "lpinfo -m after the removal"
check "lpinfo -m no longer lists the PPD" sh -c "! grep -qF '$ppd_name' '$work/models'"
step_done "removal"

echo "package-test: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
