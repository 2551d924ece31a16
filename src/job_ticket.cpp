/*
 * Replaces the caller's string with the same constant XML ticket each time.
 */
#include "job_ticket.h"

int kdMakePWG(std::string& pwg, LPKD_OPTION_T opt) {
    (void)opt;
    pwg.assign("<?xml version=\"1.0\" encoding=\"UTF - 8\"?>\n<PwgPrintJobTicket>\n</PwgPrintJobTicket>\n");
    return 1;
}
