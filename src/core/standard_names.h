// SPDX-License-Identifier: Apache-2.0
// The standard and desktop names of the device's settings, and which of them decides when a
// job names the same setting more than once. Option gathering asks once per device option,
// after the rows of option_list have taken the PPD's marked choices and the job's device
// options.
//
// Besides the device's own options (KDCollate, KDStaple, KDColorMode, ...) a setting reaches
// the filter under the names of three kinds of client: the standard attributes of print
// dialogs and IPP clients that the PPD's mappings do not cover (collate,
// multiple-document-handling, the bare media-source and media-type), the options of the PPD
// that CUPS generates for a driverless queue on a desktop (StapleLocation, PunchMedia,
// FoldType, ColorModel, cupsPrintQuality, MediaType), and this PPD's own names for settings
// that cupsd and print dialogs know (MediaType, ColorModel, Collate).
//
// The rule, for each device option, first match wins:
//   1. the device option named in the job itself, in any letter case where the PPD has it
//      (KDOutputMode=None names nothing);
//   2. a name the job gives by choice: a dialog's or a desktop's option, a standard attribute;
//   3. a default that cupsd filled in (print-color-mode, which it adds to every job);
//   4. the queue's default, when the PPD offers the setting under a standard name instead of
//      the device option; a PPD that still has the device option keeps its own default,
//      except an option kept only for earlier set-ups (KDOutputMode beside cupsPrintQuality):
//      its default holds while the standard name's default is the PPD's own (Standard) and
//      its own is not None.
// Within one step the table's first matching row wins. Normal print quality
// (cupsPrintQuality=Normal, print-quality=4) counts as no choice: a driverless desktop sends
// it for every job whose user chose none. Names and values are compared without
// regard to case, as libcups compares PPD keywords.
#pragma once

#include <cups/cups.h>

#include <optional>
#include <string_view>

struct ppd_file_s;  // libcups' ppd_file_t

namespace kd {

// The job's options as libcups holds them.
struct JobOptionPairs {
    int count = 0;
    const cups_option_t* options = nullptr;
};

// The choice of device option `kd_option` that the standard and desktop names decide for a
// job, or nothing when they leave the choice that gathering already took: the job named the
// device option itself with one of its keywords (step 1), or no name matches. A device option
// that the job gives as the bare word of a True/False setting ("KDCollate" or
// "noKDCollate", which cupsd passes as "true" or "false") comes back as "True" or "False".
// `ppd` may be null (no PPD: step 4 does not apply).
std::optional<std::string_view> standardNameChoice(std::string_view kd_option, JobOptionPairs job,
                                                   ppd_file_s* ppd);

}  // namespace kd
