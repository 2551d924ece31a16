#include "ps2pdf.h"

#include "report.h"

namespace kd {

Document acquirePostScriptDocument(int, const char* const*, const KD_OPTION_T&) {
    throw JobError("ERROR: ps2pdf process does not exist.");
}

}  // namespace kd
