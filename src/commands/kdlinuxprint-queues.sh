#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The queues of this driver on the local scheduler, for the package's maintainer scripts
# (installed as /usr/libexec/kdlinuxprint/kdlinuxprint-queues; root only):
#
#   kdlinuxprint-queues update    after an install or upgrade: every queue whose PPD is this
#                                 driver's but not the installed one is made again from the
#                                 installed one, its defaults kept, and a print quality set
#                                 under its earlier name (KDOutputMode) becomes the default of
#                                 Print Quality (cupsPrintQuality); a policy kdsecure that an
#                                 earlier version wrote is brought up to date
#   kdlinuxprint-queues removing  before the package goes: names the queues that still use
#                                 the driver; stops each (so that no job of it meets the
#                                 missing filter) and sets it to refuse new jobs, with a message
#                                 that says why; holds the jobs still queued; removes the
#                                 policy kdsecure where it is as kdsecurequeue wrote it, or
#                                 names the lines to delete
#   kdlinuxprint-queues list      the queues that use the driver, one a line
#
# Debian's cups package makes the queues of a driver again from its new PPD on every upgrade
# (printer-driver-kdlinuxprint.ppd-updater); cupsd then keeps each default whose option and
# choice the new PPD still has. `update` does what that cannot: carry the earlier quality
# option's default over to Print Quality. Both keep everything else of a queue (device,
# sharing, policy, the secure queue's PIN prompt).
#
# The queues are asked from the running scheduler (lpstat): cupsd writes printers.conf up to
# DirtyCleanInterval (30 s) after a change, so the file may still name a queue just removed, or
# miss one just made. Only while no scheduler runs is printers.conf read instead. A queue's PPD
# is read from ppd/QUEUE.ppd, which cupsd writes and removes at once with the change.
#
# Nothing here ever fails the package's installation or removal: without a running cupsd
# (a chroot, an installer) it says so and ends with status 0. KD_CUPS_SERVER (the scheduler,
# default its local socket), KD_CUPS_SERVERROOT (default /etc/cups) and KD_INSTALLED_PPD (the
# driver's PPD, default /usr/share/ppd/kdlinuxprint/kdlinuxprint.ppd) name others.
set -u
server=${KD_CUPS_SERVER:-/run/cups/cups.sock}
serverroot=${KD_CUPS_SERVERROOT:-/etc/cups}
installed_ppd=${KD_INSTALLED_PPD:-/usr/share/ppd/kdlinuxprint/kdlinuxprint.ppd}
securequeue=${KD_SECUREQUEUE:-/usr/sbin/kdsecurequeue}
nickname='KD Office Finisher PDF, kdlinuxprint'
me=kdlinuxprint

running() {
    command -v lpstat >/dev/null 2>&1 &&
        LC_ALL=C lpstat -h "$server" -r 2>/dev/null | grep -q "is running"
}

# The scheduler's queues, "NAME DEVICE-URI" a line: asked from the running scheduler, else read
# from printers.conf.
queues_and_uris() {
    if running; then
        LC_ALL=C lpstat -h "$server" -v 2>/dev/null |
            sed -n 's/^device for \(.*\): \([^ ]*\)$/\1 \2/p'
    elif [ -r "$serverroot/printers.conf" ]; then
        awk '/^<(Default)?Printer / { sub(/>$/, "", $2); q = $2 }
             /^DeviceURI / && q != "" { print q, $2 }' "$serverroot/printers.conf"
    fi
}

# The queues of this driver: a PPD with its NickName, or a device URI behind its backend.
list() {
    queues_and_uris | while read -r queue uri; do
        case $uri in
        kdsecure:* | kdlinuxprint:*) echo "$queue" ;;
        *) grep -q "^\*NickName: \"$nickname" "$serverroot/ppd/$queue.ppd" 2>/dev/null && echo "$queue" ;;
        esac
    done | sort -u
}

# The secure-print queues of this driver.
secure_queues() {
    queues_and_uris | awk '$2 ~ /^kdsecure:/ { print $1 }' | sort -u
}

# Whether PPD $1 is the installed one: the same lines apart from the queue's own defaults (and
# the protocol line, which cupsd keeps too when it makes a queue again).
installed_ppd_lines=""
is_installed_ppd() {
    [ -r "$installed_ppd" ] || return 0
    if [ -z "$installed_ppd_lines" ]; then
        installed_ppd_lines=$(mktemp)
        tr -d '\r' <"$installed_ppd" | grep -v -E '^\*(Default|cupsProtocol:)' >"$installed_ppd_lines"
    fi
    tr -d '\r' <"$1" | grep -v -E '^\*(Default|cupsProtocol:)' | cmp -s - "$installed_ppd_lines"
}

# The default of option $2 in PPD $1.
ppd_default() {
    sed -n "s/^\*Default$2: *\([^ ]*\).*/\1/p" "$1" | head -n 1
}

update() {
    if ! running; then
        # Only where there are queues of the driver (a fresh install has none to update).
        [ -z "$(list)" ] ||
            echo "$me: the scheduler is not running, so its queues keep the PPD they have; once it runs, bring them up to date with: /usr/libexec/kdlinuxprint/kdlinuxprint-queues update" >&2
        # The policy of the secure queues is the scheduler's configuration file: brought up to
        # date there, for the scheduler's next start.
        if [ -x "$securequeue" ] && [ -r "$serverroot/cupsd.conf" ]; then
            "$securequeue" -c "$serverroot/cupsd.conf" --update-policy >&2 || true
        fi
        return 0
    fi
    if [ -x "$securequeue" ]; then
        "$securequeue" -h "$server" --update-policy >&2 || true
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
        # A PPD of this driver that is not the installed one: make the queue again from the
        # installed one (cupsd keeps the defaults whose choices it still has, KDOutputMode's
        # among them). Earlier PPDs named colour and paper type by the device's words, which no
        # option of today's PPD has: those defaults are read first and set under today's names.
        if ! is_installed_ppd "$ppd"; then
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
    [ -z "$installed_ppd_lines" ] || rm -f "$installed_ppd_lines"
    return 0
}

# What a queue left behind by the package does, and the commands that remove it.
removing() {
    queues=$(list)
    secure=$(secure_queues)
    reason="The printer driver kdlinuxprint was removed: this queue cannot print. Remove it, or install printer-driver-kdlinuxprint again."
    if [ -n "$queues" ]; then
        {
            echo "$me: these queues still use the printer driver, which is being removed:"
            for queue in $queues; do
                if echo "$secure" | grep -qx -- "$queue"; then
                    echo "  $queue (secure print): remove it with: lpadmin -x $queue"
                else
                    echo "  $queue: remove it with: lpadmin -x $queue"
                fi
            done
            echo "$me: they are stopped and refuse new jobs, and their queued jobs are held, with the message: $reason"
        } >&2
    fi
    if ! running; then
        [ -z "$queues" ] || echo "$me: the scheduler is not running: the queues could not be stopped; remove them once it runs" >&2
        if [ -x "$securequeue" ] && [ -r "$serverroot/cupsd.conf" ]; then
            "$securequeue" -c "$serverroot/cupsd.conf" --drop-policy >&2 || true
        fi
        return 0
    fi
    for queue in $queues; do
        # Stopped, no job of it starts: none ends with "Unable to start filter", and the
        # queue's message stays this one.
        { cupsdisable -h "$server" -r "$reason" "$queue" && cupsreject -h "$server" -r "$reason" "$queue"; } 2>/dev/null ||
            echo "$me: $queue: could not be stopped and set to refuse jobs" >&2
        for job in $(LC_ALL=C lpstat -h "$server" -o "$queue" 2>/dev/null | awk '{ print $1 }'); do
            lp -h "$server" -i "$job" -H hold >/dev/null 2>&1 ||
                echo "$me: $job: could not be held" >&2
        done
    done
    if [ -x "$securequeue" ]; then
        "$securequeue" -h "$server" --drop-policy >&2 || true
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
