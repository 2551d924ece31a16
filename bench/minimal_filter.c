// SPDX-License-Identifier: Apache-2.0
/*
 * The least that any PPD-driven CUPS filter spends on a job, as the yardstick of the
 * benchmarks: parse the options argument, open the queue's PPD (env PPD), mark its defaults
 * and the job's options, look up the marked choice of each of the filter's 20 option
 * keywords, and copy standard input to standard output.
 *
 * Usage, as cupsd starts a filter: minimal_filter queue job user title copies options
 */
#include <cups/cups.h>
#include <cups/ppd.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

static const char* const keywords[20] = {
    "PageSize",
    "KDLayout",
    "KDOutputMode",
    "Duplex",
    "KDMediaType",
    "InputSlot",
    "KDColorMode",
    "KDCollate",
    "KDStaple",
    "KDPunch",
    "KDNumPunchHoles",
    "KDJobType",
    "KDSigNature",
    "KDSigVol",
    "KDIntCoverSheet",
    "KDIntBackCoverSheet",
    "Jog",
    "KDEmitPageSizeCommand",
    "KDHoldKey",
    "KDUserName",
};

static char buffer[65536];

int main(int argc, char* argv[]) {
    if (argc < 6) {
        fputs("usage: minimal_filter queue job user title copies options\n", stderr);
        return 1;
    }
    cups_option_t* options = NULL;
    int num_options = cupsParseOptions(argv[5], 0, &options);

    const char* ppd_name = getenv("PPD");
    ppd_file_t* ppd = ppd_name ? ppdOpenFile(ppd_name) : NULL;
    if (ppd != NULL) {
        ppdMarkDefaults(ppd);
        cupsMarkOptions(ppd, num_options, options);
        for (int i = 0; i < 20; i++) {
            (void)ppdFindMarkedChoice(ppd, keywords[i]);
        }
        ppdClose(ppd);
    }
    cupsFreeOptions(num_options, options);

    for (;;) {
        ssize_t n = read(0, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            perror("ERROR: read");
            return 1;
        }
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(1, buffer + done, (size_t)(n - done));
            if (w <= 0) {
                perror("ERROR: write");
                return 1;
            }
            done += w;
        }
    }
    return 0;
}

#pragma GCC diagnostic pop
