// SPDX-License-Identifier: Apache-2.0
// The content types that the filter and the backend tell jobs apart by (see content_types.h).
#include "core/content_types.h"

namespace kd {

bool isPrinterCommandJob(const char* content_type) {
    return content_type != nullptr &&
           std::string_view(content_type) == "application/vnd.cups-command";
}

}  // namespace kd
