// SPDX-License-Identifier: Apache-2.0
// The two builders, in the pipeline's order, on any record whose enumerated fields are rows of
// their tables and whose text fields hold any bytes: the header and the ticket keep their
// shape, job text cannot break out of its quoted values, and the ticket carries no job text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "byte_reader.h"
#include "fuzz_check.h"
#include "job_text_checks.h"

namespace {

KD_OPTION_T recordFrom(kdfuzz::ByteReader& in) {
    KD_OPTION_T r = printOptionDefault;
    r.paper = in.row(paper_size_list);
    r.layout = in.row(layout_list);
    r.print_mode = in.row(print_mode_list);
    r.duplex = in.row(duplex_list);
    r.media_type = in.row(media_type_list);
    r.input_slot = in.row(input_slot_list);
    r.color_mode = in.row(color_mode_list);
    r.collate = in.row(collate_list);
    r.job_type = in.row(job_type_list);
    r.staple = in.row(staple_list);
    r.punch = in.row(punch_list);
    r.punch_holes = in.row(punch_holes_list);
    r.banner = in.row(banner_list);
    r.signature = in.row(signature_list);
    r.sigvol = in.row(sigvol_list);
    r.coverfront = in.row(coverfront_list);
    r.coverback = in.row(coverback_list);
    r.jog = in.row(jog_list);
    r.emitpagesizecommand = in.row(emitpagesizecommand_list);
    r.copies = static_cast<int>(in.u32());
    r.size = in.u32();
    r.resolution = static_cast<int>(in.u32());
    in.text(r.job_name);
    in.text(r.hold_key);
    in.text(r.user_name);
    in.text(r.bn_user);
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kdfuzz::ByteReader in(data, size);
    Dire_Flag = in.byte() & 1;
    KD_OPTION_T rec = recordFrom(in);

    const KD_OPTION_T before_header = rec;
    std::string pjl = "text of an earlier job";
    kdMakePJL(pjl, &rec);
    kdfuzz::checkHeader(pjl, before_header, rec);

    const KD_OPTION_T before_ticket = rec;
    std::string pwg = "text of an earlier job";
    KD_CHECK(kdMakePWG(pwg, &rec) != 0, pwg);
    kdfuzz::checkTicket(pwg, before_ticket, rec);

    // No job text reaches the ticket: other text fields give the same ticket.
    KD_OPTION_T other = before_ticket;
    for (char(*field)[KD_TEXT_SIZE] :
         {&other.job_name, &other.hold_key, &other.user_name, &other.bn_user}) {
        std::memset(*field, 0, KD_TEXT_SIZE);
        std::memcpy(*field, "\"<&\n\x1b]]>", 9);
    }
    std::string other_pwg;
    kdMakePWG(other_pwg, &other);
    KD_CHECK(other_pwg == pwg, other_pwg);
    return 0;
}
