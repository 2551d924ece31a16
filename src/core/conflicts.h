// SPDX-License-Identifier: Apache-2.0
// Choices that cannot go together, resolved once, the way the PPD says, before the header and
// the ticket are made.
//
// The rule: the PPD's *UIConstraints and *cupsUIConstraints name the choices that conflict,
// and its *cupsUIResolver lines say which of them gives way; libcups applies them
// (cupsResolveConflicts), the same constraints that print dialogs mark as conflicts. The
// device's PPD lets the choice that shapes the whole job win and the detail that cannot go
// with it give way: Booklet over an edge staple and punching, a staple over uncollated
// copies, a layout other than Booklet over the booklet binding and subsets, no punching over
// a hole count.
//
// The rule works on the job's final choices, after gathering has taken the PPD's defaults,
// the job's device options and the standard and desktop names (finishings=8,20,
// StapleLocation, collate), so a conflict asked for in any of these ways reaches no ticket.
// What gave way is told to the user in one line of the job's state message.
#pragma once

#include <string>
#include <vector>

#include "core/options.h"

struct ppd_file_s;  // libcups' ppd_file_t

namespace kd {

// One choice of the job that gave way: the PPD option, the choice the job made and the one
// it now has (PPD keywords).
struct GaveWay {
    std::string option;
    std::string chosen;
    std::string now;

    bool operator==(const GaveWay&) const = default;
};

// Resolves the conflicts among the choices of `opt` with the PPD's constraints and resolvers
// and stores the resolved choices in `opt`. The choices considered are the device options
// that the PPD offers under their own names (KDLayout, KDStaple, KDPunch, ...) and the
// record's collation as the PPD's Collate. A job whose choices meet none of the PPD's
// constraints is told so by a quick look at them, and the PPD keeps its marks; otherwise
// libcups resolves and the PPD's marks become the resolved choices. Returns what gave way, in
// the order of option_list; nothing without a PPD, when nothing conflicts, or when libcups
// finds no resolution (the choices then stay as they were).
std::vector<GaveWay> resolveConflicts(ppd_file_s* ppd, KD_OPTION_T& opt);

// The job's state message for what gave way, as one line: "WARNING: Booklet printed without
// the edge staple\n"; what has no words of its own here is told by the PPD's texts ("Page
// Layout: Actual Size instead of Booklet"). Empty when nothing that the device does has
// changed (a hole count or a booklet binding that did not apply anyway, the collation of a
// single copy). A warning stays shown as the job's state message after the job has ended;
// an INFO line would be cleared. `ppd` may be null.
std::string conflictMessage(const std::vector<GaveWay>& gave_way, const KD_OPTION_T& opt,
                            ppd_file_s* ppd);

}  // namespace kd
