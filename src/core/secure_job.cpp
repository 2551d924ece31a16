// SPDX-License-Identifier: Apache-2.0
#include "core/secure_job.h"

#include <string.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "core/codec.h"
#include "core/device_uri.h"
#include "core/pin.h"
#include "core/pjl_header.h"
#include "core/report.h"
#include "core/text_field.h"

namespace kd {
namespace {

constexpr std::string_view kJobPassword = "job-password";
constexpr std::string_view kPasscodeOption = "KDPasscode";
constexpr std::string_view kHoldKeyOption = "KDHoldKey";

// What a print dialog sends from the passcode field: the custom choice with the typed text
// after the dot. libcups reads the choice names without regard to case, and so does this.
constexpr std::string_view kCustomChoice = "Custom";
constexpr std::string_view kNoneChoice = "None";

// A clear passcode and the option it came from.
struct ClearPasscode {
    std::string_view source;
    std::string_view value;
};

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

[[noreturn]] void refuse(std::string_view what) {
    std::string message = "ERROR: Secure job not printed: ";
    message += what;
    message += '\n';
    throw JobError(message);
}

[[noreturn]] void refusePasscode(std::string_view source, std::string_view what) {
    std::string text = "the passcode of ";
    text += source;
    text += ' ';
    text += what;
    refuse(text);
}

// The clear passcode that the job asks for, if any: job-password first, then the dialog's
// field. A value in a form that cannot be read as a passcode stops the job here; the
// passcode itself is checked only once it is known to be used.
std::optional<ClearPasscode> clearPasscode(const SecureJobRequest& request) {
    if (request.job_password) {
        if (request.job_password_encryption && *request.job_password_encryption != "none") {
            refuse("job-password-encryption other than none is not supported");
        }
        return ClearPasscode{kJobPassword, *request.job_password};
    }
    if (request.passcode_option) {
        std::string_view value = *request.passcode_option;
        if (equalsIgnoringCase(value, kNoneChoice))
            return std::nullopt;
        // "Custom" alone is the field chosen with nothing typed: an empty passcode.
        if (value.size() >= kCustomChoice.size() &&
            equalsIgnoringCase(value.substr(0, kCustomChoice.size()), kCustomChoice)) {
            value.remove_prefix(kCustomChoice.size());
            if (value.empty() || value.front() == '.') {
                if (!value.empty())
                    value.remove_prefix(1);
                return ClearPasscode{kPasscodeOption, value};
            }
        }
        refuse("KDPasscode takes None or Custom.<passcode>");
    }
    return std::nullopt;
}

// Stops the job unless the clear passcode `pass` reaches the device exactly as it was typed.
void checkPasscode(const ClearPasscode& pass) {
    const std::string_view v = pass.value;
    // cupsd passes an octetString job-password with bytes that are not printable as "<hex>":
    // the device would get the hexadecimal text, not the passcode.
    if (pass.source == kJobPassword && v.size() >= 2 && v.front() == '<' && v.back() == '>') {
        refusePasscode(pass.source, "is binary data, which the scheduler passes in hexadecimal");
    }
    if (auto why = passcodeProblem(v))
        refusePasscode(pass.source, *why);
}

}  // namespace

void settleSecureJob(const SecureJobRequest& request, KD_OPTION_T& opt) {
    // The user name under which the device lists a held job. Without KDUserName it is the
    // user who asked for the job, as the scheduler names it; with neither, the record's
    // default, which an empty KDUserName does not blank.
    const std::string_view given_user(opt.user_name, ::strnlen(opt.user_name, KD_TEXT_SIZE));
    if (given_user.empty() || given_user == printOptionDefault.user_name) {
        setTextField(opt.user_name, !request.requesting_user.empty()
                                        ? request.requesting_user
                                        : std::string_view(printOptionDefault.user_name));
    }

    // On a secure-print queue the prompt's answer is the only source.
    if (request.queue_pin) {
        if (!isUsablePin(*request.queue_pin))
            throw PinRequired();
        opt.job_type = JOB_SECURITY;
        std::optional<std::string> escaped = Encode(*request.queue_pin);
        setTextField(opt.hold_key, *escaped);
        ::explicit_bzero(escaped->data(), escaped->size());
        return;
    }

    const std::optional<ClearPasscode> clear = clearPasscode(request);
    if (clear && opt.job_type != JOB_SAMPLE)
        opt.job_type = JOB_SECURITY;

    // KDHoldKey comes first; otherwise the clear passcode, in the form kdholdkey makes.
    if (opt.hold_key[0] == '\0' && clear) {
        checkPasscode(*clear);
        std::optional<std::string> escaped = Encode(clear->value);
        setTextField(opt.hold_key, *escaped);  // at most 30 bytes for 24
        ::explicit_bzero(escaped->data(), escaped->size());
    } else if (opt.job_type == JOB_SECURITY && opt.hold_key[0] != '\0') {
        // The key, decoded from a copy of KDHoldKey. Every decoded byte counts: a zero byte
        // is no digit, and the header would cut the key there.
        char field[KD_TEXT_SIZE];
        std::memcpy(field, opt.hold_key, sizeof field);
        std::string key = holdKeyBytes(field);
        const std::optional<std::string_view> why = passcodeProblem(key);
        ::explicit_bzero(key.data(), key.size());
        ::explicit_bzero(field, sizeof field);
        if (why)
            refusePasscode(kHoldKeyOption, *why);
    }

    // A secure job without a passcode would wait at the printer for a key nobody knows.
    if (opt.job_type == JOB_SECURITY && opt.hold_key[0] == '\0') {
        refuse("a secure job needs a passcode: send it with job-password, or print to the "
               "secure print queue, which asks for it");
    }
}

}  // namespace kd
