#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The queues of this driver on the local scheduler, for the package's maintainer scripts
# (installed as /usr/libexec/kdlinuxprint/kdlinuxprint-queues; root only):
#
#   kdlinuxprint-queues update    after an install or upgrade: every queue whose PPD is an
#                                 earlier version of this driver's is made again from the
#                                 installed one, and a print quality set under its earlier
#                                 name (KDOutputMode) becomes the default of Print Quality
#                                 (cupsPrintQuality)
#   kdlinuxprint-queues removing  before the package goes: names the queues that still use
#                                 the driver, and sets each to refuse new jobs with a message
#                                 that says why, instead of taking jobs it cannot print
#   kdlinuxprint-queues list      the queues that use the driver, one a line
#
# Debian's cups package makes the queues of a driver again from its new PPD on every upgrade
# (printer-driver-kdlinuxprint.ppd-updater); cupsd then keeps each default whose option and
# choice the new PPD still has. `update` does what that cannot: carry the earlier quality
# option's default over to Print Quality. Both keep everything else of a queue (device,
# sharing, policy, the secure queue's PIN prompt).
#
# Nothing here ever fails the package's installation or removal: without a running cupsd
# (a chroot, an installer) it says so and ends with status 0. KD_CUPS_SERVER (the scheduler,
# default its local socket) and KD_CUPS_SERVERROOT (default /etc/cups) name another scheduler.
set -u
server=${KD_CUPS_SERVER:-/run/cups/cups.sock}
serverroot=${KD_CUPS_SERVERROOT:-/etc/cups}
nickname='KD Office Finisher PDF, kdlinuxprint'
me=kdlinuxprint

running() {
    command -v lpstat >/dev/null 2>&1 &&
        LC_ALL=C lpstat -h "$server" -r 2>/dev/null | grep -q "is running"
}

# The queues of this driver: a PPD with its NickName, or a device URI behind its backend.
list() {
    {
        for ppd in "$serverroot"/ppd/*.ppd; do
            [ -r "$ppd" ] || continue
            if grep -q "^\*NickName: \"$nickname" "$ppd"; then
                queue=${ppd##*/}
                echo "${queue%.ppd}"
            fi
        done
        if [ -r "$serverroot/printers.conf" ]; then
            awk '/^<(Default)?Printer / { sub(/>$/, "", $2); q = $2 }
                 /^DeviceURI (kdsecure|kdlinuxprint):/ { print q }' "$serverroot/printers.conf"
        fi
    } | sort -u
}

# The default of option $2 in PPD $1.
ppd_default() {
    sed -n "s/^\*Default$2: *\([^ ]*\).*/\1/p" "$1" | head -n 1
}

update() {
    if ! running; then
        echo "$me: the scheduler is not running; its queues are updated when the package is next installed or upgraded with it running" >&2
        return 0
    fi
    model=$(lpinfo -h "$server" -m 2>/dev/null | awk -v n="$nickname" 'index($0, " " n) { print $1; exit }')
    if [ -z "$model" ]; then
        echo "$me: the scheduler lists no PPD of this driver (lpinfo -m); queues left as they are" >&2
        return 0
    fi
    for queue in $(list); do
        ppd=$serverroot/ppd/$queue.ppd
        [ -r "$ppd" ] || continue
        grep -q "^\*NickName: \"$nickname" "$ppd" || continue
        earlier=$(ppd_default "$ppd" KDOutputMode)
        # An earlier PPD offers no Print Quality: make the queue again from the installed one
        # (cupsd keeps the defaults whose choices it still has, KDOutputMode's among them).
        # Still earlier ones named colour and paper type by the device's words, which no
        # option of today's PPD has: those defaults are read first and set under today's names.
        if ! grep -q '^\*OpenUI \*cupsPrintQuality' "$ppd"; then
            carry=""
            if grep -q '^\*OpenUI \*KDColorMode' "$ppd" && ! grep -q '^\*OpenUI \*ColorModel' "$ppd"; then
                case $(ppd_default "$ppd" KDColorMode) in
                Black) carry="$carry ColorModel=Gray" ;;
                Auto) carry="$carry ColorModel=RGB" ;;
                esac
            fi
            if grep -q '^\*OpenUI \*KDMediaType' "$ppd" && ! grep -q '^\*OpenUI \*MediaType' "$ppd"; then
                case $(ppd_default "$ppd" KDMediaType) in
                Stationary) carry="$carry MediaType=Stationery" ;;
                StationaryBack) carry="$carry MediaType=StationeryReverse" ;;
                RecyclePaper) carry="$carry MediaType=StationeryRecycled" ;;
                ThickPaper) carry="$carry MediaType=Cardstock" ;;
                esac
            fi
            if ! lpadmin -h "$server" -p "$queue" -m "$model" 2>/dev/null; then
                echo "$me: $queue: could not be made again from $model; do it with: lpadmin -p $queue -m $model" >&2
                continue
            fi
            echo "$me: $queue: made again from the installed PPD, its defaults kept" >&2
            for setting in $carry; do
                lpadmin -h "$server" -p "$queue" -o "$setting" ||
                    echo "$me: $queue: could not set $setting; do it with: lpadmin -p $queue -o $setting" >&2
            done
        fi
        case $earlier in
        Speed) quality=Draft ;;
        Quality2) quality=High ;;
        Standard) quality=Standard ;;
        *) continue ;;
        esac
        # The filter reads KDOutputMode while Print Quality stands at Standard; a default set
        # under Print Quality since then stays.
        standard=$(ppd_default "$ppd" cupsPrintQuality)
        [ "$standard" = Standard ] || [ -z "$standard" ] || quality=$standard
        if lpadmin -h "$server" -p "$queue" -o "cupsPrintQuality=$quality" -o KDOutputMode=None; then
            echo "$me: $queue: print quality $quality (set as KDOutputMode=$earlier before)" >&2
        else
            echo "$me: $queue: could not set its print quality; do it with: lpadmin -p $queue -o cupsPrintQuality=$quality -o KDOutputMode=None" >&2
        fi
    done
    return 0
}

# What a queue left behind by the package does, and the commands that remove it.
removing() {
    queues=$(list)
    [ -n "$queues" ] || return 0
    reason="The printer driver kdlinuxprint was removed: this queue cannot print. Remove it, or install printer-driver-kdlinuxprint again."
    {
        echo "$me: these queues still use the printer driver, which is being removed:"
        for queue in $queues; do
            if grep -q "^DeviceURI kdsecure:" "$serverroot/printers.conf" 2>/dev/null &&
                awk -v q="$queue" '/^<(Default)?Printer / { sub(/>$/, "", $2); p = $2 }
                    /^DeviceURI kdsecure:/ && p == q { f = 1 } END { exit !f }' "$serverroot/printers.conf"; then
                echo "  $queue (secure print): remove it with: kdsecurequeue --remove $queue (before the package goes), or lpadmin -x $queue"
            else
                echo "  $queue: remove it with: lpadmin -x $queue"
            fi
        done
        echo "$me: they now refuse new jobs with the message: $reason"
    } >&2
    if running; then
        for queue in $queues; do
            cupsreject -h "$server" -r "$reason" "$queue" 2>/dev/null ||
                echo "$me: $queue: could not be set to refuse jobs" >&2
        done
    fi
    return 0
}

case ${1:-} in
update) update ;;
removing) removing ;;
list) list ;;
*)
    echo "usage: kdlinuxprint-queues update|removing|list" >&2
    exit 2
    ;;
esac
exit 0
