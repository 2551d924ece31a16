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
# 3. A secure queue made with the new package's kdsecurequeue, then the package installed
#    again as its next version would be: the queue made again from the PPD must still ask for
#    the PIN (auth-info-required, its policy), and a job released with kdrelease prints held.
# 4. The README's removal: kdsecurequeue --remove, lpadmin -x, the purge; a queue left behind
#    refuses jobs with a message; nothing of the driver stays in /etc/cups.
#
# Each check prints PASS or FAIL; the run ends with the counts and exits non-zero on a
# failure. The scheduler listens on its local socket only (the root shares the machine's
# network) and is stopped by its pid at the end. The printer is a capture backend of this
# script that writes each job to /var/spool/kdcapture/<queue>.<job>.out.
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
# The scheduler: Debian's own cups, listening on its local socket alone, saving its state at
# once (no 30 s delay before printers.conf shows a change).
{ apt-get update -qq && apt-get install -y -qq --no-install-recommends cups cups-client cups-filters; } >/tmp/apt-cups.log 2>&1 ||
    { cat /tmp/apt-cups.log; die "apt-get install cups"; }
sed -i -e '/^Listen /d' -e '/^Port /d' /etc/cups/cupsd.conf
printf 'Listen /run/cups/cups.sock\nDirtyCleanInterval 0\n' >>/etc/cups/cupsd.conf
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
printer_conf() {
    awk -v q="$1" '/^<(Default)?Printer / { sub(/>$/, "", $2); p = $2 } p == q' /etc/cups/printers.conf
}
model() {
    lpinfo -m 2>/dev/null | awk '/KD Office Finisher PDF, kdlinuxprint/ { print $1; exit }'
}

# ---------------------------------------------------------------------------------------------
# 1. The earlier package and its queues.
apt-get install -y -qq "$earlier_deb" >/tmp/apt-earlier.log 2>&1 ||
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
apt-get install -y --reinstall $new_debs >/tmp/apt-new.log 2>&1 ||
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
sed -i '/ kdlinuxprint$/d' /var/cache/cups/ppd-updates
# shellcheck disable=SC2086
apt-get install -y --reinstall $new_debs >/tmp/apt-again.log 2>&1 ||
    { cat /tmp/apt-again.log; die "installing the new package again"; }
check "the trigger made office-secure again" grep -q "PPD for printer office-secure updated" /tmp/apt-again.log
/usr/libexec/kdlinuxprint/kdlinuxprint-queues update
check "office-secure has the new PPD" new_ppd office-secure
# printer_has QUEUE PATTERN: a line of the queue's entry in printers.conf matches.
printer_has() {
    printer_conf "$1" | grep -q "$2"
}
check "office-secure still asks for the PIN (AuthInfoRequired password)" \
    printer_has office-secure '^AuthInfoRequired password'
check "office-secure keeps its policy kdsecure" printer_has office-secure '^OpPolicy kdsecure'
check "office-secure keeps its device" printer_has office-secure '^DeviceURI kdsecure:/capture:/office$'
check "office-secure keeps office's defaults" has_default office-secure cupsPrintQuality High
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
# 4. Removal, as the README's "Uninstalling" says, with one queue left behind on purpose.
lpadmin -p leftover -E -v capture:/leftover -m "$new_model" 2>/dev/null || die "lpadmin leftover"
kdsecurequeue --remove office || fail "kdsecurequeue --remove office"
check "office-secure is gone" sh -c '! lpstat -p office-secure >/dev/null 2>&1'
check "cupsd.conf holds no policy kdsecure" sh -c '! grep -q "<Policy kdsecure>" /etc/cups/cupsd.conf'
check "cupsd.conf is as it was before the secure queue" cmp -s /etc/cups/cupsd.conf /tmp/cupsd.conf.before
lpadmin -x office
lpadmin -x drafts
/usr/libexec/kdlinuxprint/kdlinuxprint-queues removing 2>/tmp/removing.txt
sed 's/^/  /' /tmp/removing.txt
check "the removal names the queue left behind" grep -q "^  leftover" /tmp/removing.txt
check "the queue left behind refuses jobs, saying why" \
    sh -c "! lp -d leftover '$document' 2>/dev/null && LC_ALL=C lpstat -a leftover | grep -q 'not accepting' && lpstat -l -p leftover | grep -q 'kdlinuxprint was removed'"
lpadmin -x leftover
# shellcheck disable=SC2086
apt-get purge -y $packages >/tmp/apt-purge.log 2>&1 || { cat /tmp/apt-purge.log; fail "apt-get purge$packages"; }
check "no package of the driver is left" sh -c '! dpkg -l kdlinuxprint printer-driver-kdlinuxprint 2>/dev/null | grep -q "^[ih]i"'
# cupsd's backups of the files before their last change still name the last queue removed
# and the policy; the README's last step removes those.
grep -l -E 'kdsecure|kdlinuxprint' /etc/cups/*.O | xargs -r rm --
pattern='kdlinuxprint|kdsecure|KD Office|office|drafts|leftover'
left=$(grep -r -l -E "$pattern" /etc/cups 2>/dev/null)
check "nothing of the driver is left in /etc/cups" test -z "$left"
for f in $left; do
    echo "  left: $f"
    grep -n -E "$pattern" "$f" | head -n 5 | sed 's/^/    /'
done
