#include "option_gather.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

const char* argOrEmpty(int argc, const char* const* argv, int i) {
    return (i < argc && argv[i] != nullptr) ? argv[i] : "";
}

}  // namespace

int kdGetPrintOptions(int argc, const char* const* argv, LPKD_OPTION_T opt) {
    const char* title = argOrEmpty(argc, argv, 3);
    const char* copies = argOrEmpty(argc, argv, 4);
    const char* options = argOrEmpty(argc, argv, 5);

    // The title, cut to 43 bytes; an empty title gives an empty name.
    std::memset(opt->job_name, 0, sizeof opt->job_name);
    std::strncpy(opt->job_name, title, 43);

    Dire_Flag = std::string_view(options).find("nolandscape") != std::string_view::npos;

    long n = std::strtol(copies, nullptr, 10);
    opt->copies = (n >= 1 && n <= 999) ? static_cast<int>(n) : 1;
    return 0;
}
