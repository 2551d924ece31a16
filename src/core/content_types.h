// SPDX-License-Identifier: Apache-2.0
// The content types that the filter and the backend tell jobs apart by, as the scheduler names
// them in CONTENT_TYPE and FINAL_CONTENT_TYPE.
#pragma once

#include <string_view>

namespace kd {

// The type that the filter's output has: the destination type of the PPD's filter lines,
// which the scheduler passes to the backend as FINAL_CONTENT_TYPE.
inline constexpr std::string_view kFilterOutputType = "application/vnd.kd-pdf";

// Whether the scheduler's CONTENT_TYPE names a command file, a job of type
// application/vnd.cups-command (null: not set).
bool isPrinterCommandJob(const char* content_type);

}  // namespace kd
