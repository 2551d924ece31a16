#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# An office's upgrade and removal, on a throw-away Debian root with its own running cupsd
# (scripts/test-upgrade.sh makes the root and runs this there, as root):
#
#   scripts/upgrade-check.sh EARLIER.deb NEW.deb...
#
# NEW.deb are the new version's packages (the driver's, and a transitional one of the earlier
# name when there is one), installed together.
#
# 1. The earlier package installed; queues made from its PPD with defaults away from the
#    PPD's (KDOutputMode=Quality2 and Speed, a staple, punching, two-sided, greyscale); a job
#    on each.
# 2. The new package installed over it, as apt upgrades: Debian's cups package makes the
#    queues again from the new PPD (its trigger on /usr/share/cups/ppd-updaters), then
#    kdlinuxprint-queues carries the earlier quality option over, as the package's postinst
#    does. Every queue must have the new PPD (Print Quality, no passcode field, the conflict
#    resolvers), keep its defaults, and a job on it must reach the printer with the same
#    settings as before.
# 3. A secure queue made with the new package's kdsecurequeue, its policy set back to the one
#    the earlier version wrote, then the package installed again as its next version would
#    be: the queue made again from the PPD must still ask for the PIN (auth-info-required, its
#    policy, now today's), and a job released with kdrelease prints held.
# 4. The upgrade while cupsd is stopped: queues on an earlier PPD and on one of this driver
#    that is not the installed one; the package installed again with cupsd stopped leaves
#    them, and the command that NEWS.Debian gives, run once cupsd runs again, gives each the
#    installed PPD with its defaults.
# 5. The README's removal pasted as one block (kdsecurequeue --remove, lpadmin -x, the purge,
#    cupsd's restart, its backups removed): a minute later nothing of the driver is in
#    /etc/cups.
# 6. The purge right after `lpadmin -x` of a queue, with a queue and a secure queue with a
#    waiting job left behind: it names only the queues that are there; they are stopped and
#    refuse jobs with the package's reason; the job stays held with it, without "Unable to
#    start filter"; the policy kdsecure, as kdsecurequeue wrote it, leaves cupsd.conf.
#
# The scheduler is Debian's cups with its stock configuration (DirtyCleanInterval 30 s: files
# in /etc/cups change up to 30 s after the change they record, so they are checked only after
# cupsd has saved them; what the queues are is asked from cupsd). Each check prints PASS or
# FAIL; the run ends with the counts and exits non-zero on a failure. The scheduler is stopped
# by its pid at the end. The printer is a capture backend of this script that writes each job
# to /var/spool/kdcapture/<queue>.<job>.out.
set -u
[ $# -ge 2 ] || { echo "usage: upgrade-check.sh EARLIER.deb NEW.deb..." >&2; exit 2; }
earlier_deb=$(realpath "$1")
shift
new_debs=""
packages=""
for f in "$@"; do
    new_debs="$new_debs $(realpath "$f")"
    packages="$packages $(dpkg-deb -f "$f" Package)"
done
cd "$(dirname "$0")/.."
document=$PWD/tests/data/three-pages.pdf
export DEBIAN_FRONTEND=noninteractive
# Every apt step waits for another apt's locks, up to ten minutes, as scripts/deps.sh does.
apt_wait="-o DPkg::Lock::Timeout=600"
capture=/var/spool/kdcapture
passed=0
failed=0
cupsd_pid=""

pass() { passed=$((passed + 1)); echo "PASS: $1"; }
fail() { failed=$((failed + 1)); echo "FAIL: $1"; }
check() {
    what=$1
    shift
    if "$@"; then pass "$what"; else fail "$what"; fi
}
die() {
    echo "upgrade-check: $*" >&2
    fail "$*"
    exit 1
}
finish() {
    status=$?
    if [ -n "$cupsd_pid" ]; then
        kill "$cupsd_pid" 2>/dev/null
        wait "$cupsd_pid" 2>/dev/null
    fi
    echo "upgrade-check: $passed passed, $failed failed"
    [ "$failed" -eq 0 ] && [ "$status" -eq 0 ] || exit 1
}
trap finish EXIT

# ---------------------------------------------------------------------------------------------
# The scheduler: Debian's own cups with its own configuration.
{ apt-get update -qq $apt_wait && apt-get install $apt_wait -y -qq --no-install-recommends cups cups-client cups-filters cups-ipp-utils; } >/tmp/apt-cups.log 2>&1 ||
    { cat /tmp/apt-cups.log; die "apt-get install cups"; }
# The cupsd.conf that an administrator's machine has before the driver came.
cp /etc/cups/cupsd.conf /tmp/cupsd.conf.before

# The printer: each job into a file of its own. cupsd runs a world-executable backend as lp.
mkdir -p "$capture"
chown lp:lp "$capture"
cat >/usr/lib/cups/backend/capture <<'EOF'
#!/bin/sh
# Device discovery lists nothing; a job goes to /var/spool/kdcapture/<queue>.<job>.out.
[ $# -ge 5 ] || exit 0
out=/var/spool/kdcapture/${DEVICE_URI#capture:/}.$1.out
if [ $# -ge 6 ]; then cat "$6"; else cat; fi >"$out"
EOF
chmod 755 /usr/lib/cups/backend/capture

start_cupsd() {
    mkdir -p /run/cups
    /usr/sbin/cupsd -f &
    cupsd_pid=$!
    i=0
    until LC_ALL=C lpstat -r 2>/dev/null | grep -q 'is running'; do
        i=$((i + 1))
        [ "$i" -lt 100 ] || { cat /var/log/cups/error_log; die "cupsd did not start"; }
        sleep 0.2
    done
}
# Stops cupsd (it saves its files as it goes) and waits for it, at most a minute.
stop_cupsd() {
    [ -n "$cupsd_pid" ] || return 0
    kill "$cupsd_pid"
    i=0
    while kill -0 "$cupsd_pid" 2>/dev/null; do
        i=$((i + 1))
        [ "$i" -lt 300 ] || die "cupsd did not stop"
        sleep 0.2
    done
    wait "$cupsd_pid" 2>/dev/null
    cupsd_pid=""
}
start_cupsd

# wait_job QUEUE ID: waits (at most 90 s) until the job has ended; true when it completed.
wait_job() {
    i=0
    while LC_ALL=C lpstat -W not-completed -o "$1" 2>/dev/null | grep -q "^$1-$2 "; do
        i=$((i + 1))
        [ "$i" -lt 450 ] || { echo "job $1-$2 did not end"; return 1; }
        sleep 0.2
    done
    LC_ALL=C lpstat -W completed -o "$1" | grep -q "^$1-$2 "
}
# print QUEUE: sends the document and waits; prints the job's id.
print() {
    id=$(LC_ALL=C lp -d "$1" "$document" | sed -n 's/.*request id is [^ ]*-\([0-9]*\) .*/\1/p')
    [ -n "$id" ] || return 1
    wait_job "$1" "$id" || { grep "\[Job $id\]" /var/log/cups/error_log | tail -n 20 >&2; return 1; }
    echo "$id"
}
# settings FILE: what the printer is told about the job: the header's settings and the
# ticket's elements that carry a choice (not the byte count and job name, which vary).
settings() {
    grep -a -E '^@PJL SET (RENDERMODE|HOLD|HOLDTYPE|RESOLUTION|SCALING)|<(PrintQuality|Sides|ColorEffectsType|Finishing[A-Za-z]*|Staple[A-Za-z]*|Punch[A-Za-z]*|MediaType)>' "$1" | sort
}
ppd_default() {
    sed -n "s/^\*Default$2: *\([^ ]*\).*/\1/p" "/etc/cups/ppd/$1.ppd" | head -n 1
}
has_default() {
    [ "$(ppd_default "$1" "$2")" = "$3" ] || { echo "  $1: Default$2 is '$(ppd_default "$1" "$2")', not '$3'"; return 1; }
}
new_ppd() {
    grep -q '^\*OpenUI \*cupsPrintQuality' "/etc/cups/ppd/$1.ppd" &&
        ! grep -q '^\*OpenUI \*KDPasscode' "/etc/cups/ppd/$1.ppd" &&
        grep -q '^\*cupsUIResolver' "/etc/cups/ppd/$1.ppd"
}
# is_installed_ppd QUEUE: the queue's PPD is the installed one, apart from its defaults.
is_installed_ppd() {
    grep -v '^\*Default' "/etc/cups/ppd/$1.ppd" >/tmp/queue.ppd
    grep -v '^\*Default' /usr/share/ppd/kdlinuxprint/kdlinuxprint.ppd >/tmp/installed.ppd
    cmp -s /tmp/queue.ppd /tmp/installed.ppd
}
# What the scheduler says of a queue (not printers.conf, which may not show it yet).
printer_attrs() {
    ipptool -tv "ipp://localhost/printers/$1" tests/e2e/ipp/get-printer-attributes.test 2>&1
}
model() {
    lpinfo -m 2>/dev/null | awk '/KD Office Finisher PDF, kdlinuxprint/ { print $1; exit }'
}

# ---------------------------------------------------------------------------------------------
# 1. The earlier package and its queues.
apt-get install $apt_wait -y -qq "$earlier_deb" >/tmp/apt-earlier.log 2>&1 ||
    { cat /tmp/apt-earlier.log; die "installing the earlier package"; }
earlier_model=$(model)
[ -n "$earlier_model" ] || die "lpinfo -m does not list the earlier package's PPD"
lpadmin -p office -E -v capture:/office -m "$earlier_model" -o KDOutputMode=Quality2 \
    -o KDStaple=UpperLeftSinglePort -o Duplex=DuplexNoTumble -o ColorModel=Gray 2>/dev/null ||
    die "lpadmin office"
lpadmin -p drafts -E -v capture:/drafts -m "$earlier_model" -o KDOutputMode=Speed \
    -o KDPunch=Left -o KDNumPunchHoles=4Holes 2>/dev/null || die "lpadmin drafts"
for q in office drafts; do
    check "earlier PPD on $q offers the passcode field and no Print Quality" \
        sh -c "grep -q '^\*OpenUI \*KDPasscode' /etc/cups/ppd/$q.ppd && ! grep -q cupsPrintQuality /etc/cups/ppd/$q.ppd"
    id=$(print "$q") || die "a job on $q with the earlier package"
    settings "$capture/$q.$id.out" >"/tmp/$q.before"
    echo "  $q before the upgrade:"; sed 's/^/    /' "/tmp/$q.before"
done
check "office printed High, greyscale, stapled before" \
    sh -c 'grep -q "<PrintQuality>High" /tmp/office.before && grep -q GRAYSCALE /tmp/office.before'
check "drafts printed Draft before" grep -q "<PrintQuality>Draft" /tmp/drafts.before

# ---------------------------------------------------------------------------------------------
# 2. The upgrade.
t0=$(date +%s)
# shellcheck disable=SC2086
apt-get install $apt_wait -y --reinstall $new_debs >/tmp/apt-new.log 2>&1 ||
    { cat /tmp/apt-new.log; die "installing the new package over the earlier one"; }
echo "  apt-get install of the new package: $(($(date +%s) - t0)) s"
grep -E 'Unpacking|Processing triggers|PPD for printer|Updating PPD' /tmp/apt-new.log | sed 's/^/  apt: /'
for q in office drafts; do
    check "the cups package's trigger made $q again from the new PPD" \
        grep -q "PPD for printer $q updated" /tmp/apt-new.log
done
echo "  defaults that the scheduler kept (KDOutputMode, cupsPrintQuality, Collate): office $(ppd_default office KDOutputMode) $(ppd_default office cupsPrintQuality) $(ppd_default office Collate), drafts $(ppd_default drafts KDOutputMode) $(ppd_default drafts cupsPrintQuality) $(ppd_default drafts Collate)"
# What the package's postinst runs (a package without it: run here all the same).
/usr/libexec/kdlinuxprint/kdlinuxprint-queues update
for q in office drafts; do
    check "$q has the new PPD (Print Quality, resolvers, no passcode field)" new_ppd "$q"
    check "$q: the earlier quality option is left to Print Quality" has_default "$q" KDOutputMode None
done
office_defaults() {
    has_default office cupsPrintQuality High && has_default office KDStaple UpperLeftSinglePort &&
        has_default office Duplex DuplexNoTumble && has_default office ColorModel Gray
}
drafts_defaults() {
    has_default drafts cupsPrintQuality Draft && has_default drafts KDPunch Left &&
        has_default drafts KDNumPunchHoles 4Holes
}
check "office keeps its defaults: High, the staple, two-sided, greyscale" office_defaults
check "drafts keeps its defaults: Draft, punched with 4 holes" drafts_defaults
for q in office drafts; do
    id=$(print "$q") || { fail "a job on $q after the upgrade"; continue; }
    settings "$capture/$q.$id.out" >"/tmp/$q.after"
    if cmp -s "/tmp/$q.before" "/tmp/$q.after"; then
        pass "a job on $q reaches the printer with the settings it had before"
    else
        fail "a job on $q reaches the printer with the settings it had before"
        diff "/tmp/$q.before" "/tmp/$q.after" | sed 's/^/  /'
    fi
done
# An earlier set-up script on a queue made with the new PPD: its quality option still holds.
new_model=$(model)
lpadmin -p scripted -E -v capture:/scripted -m "$new_model" -o KDOutputMode=Quality2 2>/dev/null ||
    die "lpadmin scripted"
id=$(print scripted) && grep -a -q "<PrintQuality>High" "$capture/scripted.$id.out" &&
    pass "lpadmin -o KDOutputMode=Quality2 on a new queue prints High" ||
    fail "lpadmin -o KDOutputMode=Quality2 on a new queue prints High"
lpadmin -x scripted

# ---------------------------------------------------------------------------------------------
# 3. The secure queue, then the package's next upgrade (the same package installed again,
#    with the cups package's record of the last update dropped, as a new version's file date
#    would).
kdsecurequeue --fix-policy office || fail "kdsecurequeue --fix-policy office"
# The policy as the earlier version wrote it, which took a claimed name for Cancel-Job.
stop_cupsd
awk '/^<Policy kdsecure>/ { skip = 1 } !skip { print } /^<\/Policy>/ { skip = 0 }' /etc/cups/cupsd.conf >/tmp/cupsd.conf.new
grep -v '^#' tests/data/kdsecure-policy-1.conf >>/tmp/cupsd.conf.new
cat /tmp/cupsd.conf.new >/etc/cups/cupsd.conf
start_cupsd
sed -i '/ kdlinuxprint$/d' /var/cache/cups/ppd-updates
# shellcheck disable=SC2086
apt-get install $apt_wait -y --reinstall $new_debs >/tmp/apt-again.log 2>&1 ||
    { cat /tmp/apt-again.log; die "installing the new package again"; }
check "the trigger made office-secure again" grep -q "PPD for printer office-secure updated" /tmp/apt-again.log
/usr/libexec/kdlinuxprint/kdlinuxprint-queues update
check "office-secure has the new PPD" new_ppd office-secure
printer_attrs office-secure >/tmp/office-secure.attrs
check "office-secure still asks for the PIN (auth-info-required password)" \
    grep -q 'auth-info-required (keyword) = password' /tmp/office-secure.attrs
check "office-secure keeps its policy kdsecure" \
    grep -q 'printer-op-policy (nameWithoutLanguage) = kdsecure' /tmp/office-secure.attrs
check "office-secure keeps its device" sh -c "LC_ALL=C lpstat -v office-secure | grep -q ': kdsecure:/capture:/office\$'"
check "office-secure keeps office's defaults" has_default office-secure cupsPrintQuality High
grep -E 'kdsecurequeue' /tmp/apt-again.log | sed 's/^/  apt: /'
check "the upgrade brought the earlier policy kdsecure up to date" \
    sh -c "grep -q '<Limit Get-Jobs Get-Job-Attributes>' /etc/cups/cupsd.conf && grep -q 'CUPS-Authenticate-Job Cancel-Job' /etc/cups/cupsd.conf"
sid=$(LC_ALL=C lp -d office-secure "$document" | sed -n 's/.*request id is [^ ]*-\([0-9]*\) .*/\1/p')
i=0
until LC_ALL=C lpstat -l -o office-secure 2>/dev/null | grep -q "Waiting for the secure-print PIN"; do
    i=$((i + 1))
    [ "$i" -lt 150 ] || break
    sleep 0.2
done
check "a secure job waits for its PIN" sh -c "LC_ALL=C lpstat -l -o office-secure | grep -q 'Waiting for the secure-print PIN'"
echo 4711 >/tmp/pin
kdrelease "$sid" </tmp/pin || fail "kdrelease $sid"
if wait_job office-secure "$sid"; then
    out=$(ls "$capture"/office.*.out | while read -r f; do [ "$f" -nt /tmp/pin ] && echo "$f"; done | tail -n 1)
    check "the released job reaches the printer held under its PIN" \
        sh -c "[ -n '$out' ] && grep -a -q '@PJL SET HOLD=STORE' '$out' && grep -a -q '@PJL SET HOLDTYPE=PRIVATE' '$out'"
else
    fail "the released secure job completes"
fi

# ---------------------------------------------------------------------------------------------
# 4. The upgrade while cupsd is stopped. One queue from the earlier package's PPD, one from a
#    PPD of this driver that is not the installed one (as a build before this one made).
dpkg-deb -x "$earlier_deb" /tmp/earlier-pkg
earlier_ppd=$(find /tmp/earlier-pkg -name '*.ppd' | head -n 1)
[ -n "$earlier_ppd" ] || die "no PPD in the earlier package"
sed 's/^\*FileVersion: .*/*FileVersion: "0.9"/' /usr/share/ppd/kdlinuxprint/kdlinuxprint.ppd >/tmp/older-build.ppd
lpadmin -p stopped -E -v capture:/stopped -P "$earlier_ppd" -o KDOutputMode=Quality2 \
    -o KDStaple=UpperLeftSinglePort -o Duplex=DuplexNoTumble 2>/dev/null || die "lpadmin stopped"
lpadmin -p older -E -v capture:/older -P /tmp/older-build.ppd -o cupsPrintQuality=High \
    -o KDPunch=Left 2>/dev/null || die "lpadmin older"
stop_cupsd
sed -i '/ kdlinuxprint$/d' /var/cache/cups/ppd-updates
# shellcheck disable=SC2086
apt-get install $apt_wait -y --reinstall $new_debs >/tmp/apt-stopped.log 2>&1 ||
    { cat /tmp/apt-stopped.log; die "installing the new package with cupsd stopped"; }
grep -E 'kdlinuxprint-queues|kdsecurequeue|PPD for printer' /tmp/apt-stopped.log | sed 's/^/  apt: /'
check "with cupsd stopped, the package says which command updates the queues" \
    grep -q 'kdlinuxprint-queues update' /tmp/apt-stopped.log
start_cupsd
check "with cupsd stopped, the upgrade left 'stopped' on the earlier PPD" \
    sh -c '! grep -q "^\*OpenUI \*cupsPrintQuality" /etc/cups/ppd/stopped.ppd'
# The command NEWS.Debian gives.
/usr/libexec/kdlinuxprint/kdlinuxprint-queues update 2>&1 | sed 's/^/  /'
for q in stopped older; do
    check "$q has the installed PPD once the command ran" is_installed_ppd "$q"
done
stopped_defaults() {
    has_default stopped cupsPrintQuality High && has_default stopped KDStaple UpperLeftSinglePort &&
        has_default stopped Duplex DuplexNoTumble && has_default stopped KDOutputMode None
}
older_defaults() {
    has_default older cupsPrintQuality High && has_default older KDPunch Left
}
check "stopped keeps its defaults: High (from KDOutputMode), the staple, two-sided" stopped_defaults
check "older keeps its defaults after the command" older_defaults
id=$(print stopped) && grep -a -q "<PrintQuality>High" "$capture/stopped.$id.out" &&
    pass "a job on stopped prints High" || fail "a job on stopped prints High"
lpadmin -x stopped
lpadmin -x older

# ---------------------------------------------------------------------------------------------
# 5. Removal, as the README's "Uninstalling" says, pasted as one block. Here cupsd runs without
#    systemd: its restart is done as systemctl would, stop (it saves) and start.
t0=$(date +%s)
{
    kdsecurequeue --remove office
    lpadmin -x office
    lpadmin -x drafts
    # shellcheck disable=SC2086
    apt-get purge $apt_wait -y $packages
    stop_cupsd && start_cupsd
    grep -l -E 'kdsecure|kdlinuxprint' /etc/cups/*.O | xargs -r rm --
} >/tmp/removal.log 2>&1
echo "  the removal block took $(($(date +%s) - t0)) s"
grep -E 'kdlinuxprint-queues|kdsecurequeue|these queues|^  ' /tmp/removal.log | sed 's/^/  removal: /'
check "no package of the driver is left" sh -c '! dpkg -l kdlinuxprint printer-driver-kdlinuxprint 2>/dev/null | grep -q "^[ih]i"'
check "the purge named no queue (none was left)" sh -c '! grep -q "these queues still use" /tmp/removal.log'
check "cupsd.conf is as it was before the secure queue" cmp -s /etc/cups/cupsd.conf /tmp/cupsd.conf.before
# A minute later: past the 30 s within which cupsd saves what it has not saved yet.
sleep 60
pattern='kdlinuxprint|kdsecure|KD Office|capture:/|<(Default)?Printer (office|drafts|stopped|older|scripted)>'
left=$(grep -r -l -E "$pattern" /etc/cups 2>/dev/null)
check "a minute after the removal, nothing of the driver is in /etc/cups" test -z "$left"
for f in $left; do
    echo "  left: $f"
    grep -n -E "$pattern" "$f" | head -n 5 | sed 's/^/    /'
done

# ---------------------------------------------------------------------------------------------
# 6. The purge right after a queue's removal, with a queue and a secure queue (a job waiting
#    for its PIN) left behind.
# shellcheck disable=SC2086
apt-get install $apt_wait -y $new_debs >/tmp/apt-again2.log 2>&1 ||
    { cat /tmp/apt-again2.log; die "installing the new package again"; }
new_model=$(model)
lpadmin -p leftover -E -v capture:/leftover -m "$new_model" 2>/dev/null || die "lpadmin leftover"
lpadmin -p gone -E -v capture:/gone -m "$new_model" 2>/dev/null || die "lpadmin gone"
kdsecurequeue --fix-policy leftover >/dev/null || fail "kdsecurequeue --fix-policy leftover"
hid=$(LC_ALL=C lp -d leftover-secure "$document" | sed -n 's/.*request id is [^ ]*-\([0-9]*\) .*/\1/p')
i=0
until LC_ALL=C lpstat -l -o leftover-secure 2>/dev/null | grep -q "Waiting for the secure-print PIN"; do
    i=$((i + 1))
    [ "$i" -lt 150 ] || break
    sleep 0.2
done
check "a secure job waits for its PIN before the removal" \
    sh -c "LC_ALL=C lpstat -l -o leftover-secure | grep -q 'Waiting for the secure-print PIN'"
lpadmin -x gone
# shellcheck disable=SC2086
apt-get purge $apt_wait -y $packages >/tmp/apt-purge.log 2>&1 || { cat /tmp/apt-purge.log; fail "apt-get purge$packages"; }
sed -n '/these queues still use/,/they are stopped/p' /tmp/apt-purge.log | sed 's/^/  /'
grep -E 'kdsecurequeue' /tmp/apt-purge.log | sed 's/^/  /'
check "the purge names the queues left behind" \
    sh -c "grep -q '^  leftover:' /tmp/apt-purge.log && grep -q '^  leftover-secure (secure print)' /tmp/apt-purge.log"
check "the purge names no queue removed just before" sh -c "! grep -q '^  gone' /tmp/apt-purge.log"
check "the purge says nothing about queues it could not change" sh -c "! grep -q 'could not' /tmp/apt-purge.log"
for q in leftover leftover-secure; do
    check "$q refuses jobs and is stopped, saying why" \
        sh -c "! lp -d $q '$document' 2>/dev/null && LC_ALL=C lpstat -a $q | grep -q 'not accepting' && LC_ALL=C lpstat -p $q | grep -q disabled && LC_ALL=C lpstat -l -p $q | grep -q 'kdlinuxprint was removed'"
done
# Answered now (as a PIN window would), the job may not start: the queue is stopped.
lp -i "leftover-secure-$hid" -H resume 2>/dev/null
sleep 3
check "the waiting secure job is still there, not printed" \
    sh -c "LC_ALL=C lpstat -o leftover-secure | grep -q '^leftover-secure-$hid '"
check "no job met the missing filter" sh -c "! grep -q 'Unable to start filter' /var/log/cups/error_log"
check "the policy kdsecure, as kdsecurequeue wrote it, left cupsd.conf" \
    sh -c '! grep -q "<Policy kdsecure>" /etc/cups/cupsd.conf'
cancel -a leftover-secure 2>/dev/null
lpadmin -x leftover-secure
lpadmin -x leftover
