/*
 * Builds the PJL text that precedes the PDF, stating the record's size in decimal.
 */
#include "pjl_header.h"

#include <charconv>

int kdMakePJL(std::string& pjl, LPKD_OPTION_T opt) {
    char digits[16];
    auto end = std::to_chars(digits, digits + sizeof digits, opt->size).ptr;
    pjl.assign("\x1b%-12345X@PJL JOB MODE=PRINTER\n");
    pjl += "@PJL SET JOBATTR=\"@FSIZ=";
    // to_chars writes no terminator, so `end` bounds the digits.
    pjl.append(digits, end);
    pjl += "\"\n@PJL ENTER LANGUAGE=PDF\n";
    return 0;
}
