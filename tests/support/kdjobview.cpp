// SPDX-License-Identifier: Apache-2.0
// kdjobview: shows a printer-ready job as a person reads it: the PJL header and the job
// ticket as text, then the document's byte count and the trailer.
//
//   kdjobview JOBFILE     (or "-" for standard input)
#include <cstdio>
#include <iostream>

#include "job_parts.h"

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::cerr << "usage: kdjobview JOBFILE|-\n";
        return 2;
    }
    auto job = kdtest::readFile(argv[1]);
    if (!job) {
        std::cerr << "kdjobview: cannot read " << argv[1] << "\n";
        return 1;
    }
    std::string why;
    auto parts = kdtest::splitJob(*job, &why);
    if (!parts) {
        std::cerr << "kdjobview: not a complete job: " << why << "\n";
        return 1;
    }
    std::cout << "--- PJL header (" << parts->header.size() << " bytes; ESC shown as \\e)\n"
              << kdtest::visible(parts->header);
    std::cout << "--- job ticket (" << parts->ticket.size() << " bytes)\n"
              << kdtest::visible(parts->ticket);
    std::cout << "--- document: " << parts->document.size() << " bytes";
    if (parts->document.substr(0, 5) == "%PDF-") std::cout << ", a PDF";
    if (parts->fsiz) {
        std::cout << (*parts->fsiz == parts->document.size() ? " (as FSIZ announces)"
                                                             : " (FSIZ announces another size!)");
    }
    std::cout << "\n--- trailer: " << kdtest::visible(parts->trailer);
    return 0;
}
