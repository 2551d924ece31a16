// SPDX-License-Identifier: Apache-2.0
// Secure printing: which passcode a job carries, under which user name a held job is filed,
// and whether the job is held at all. Option gathering calls settleSecureJob once, after it
// has filled the record from the PPD and the job's options.
//
// A passcode reaches the filter in one of three ways, and the first present is used:
//
//   KDHoldKey=<escaped>        the escaped ASCII85 form that kdholdkey prints (as always)
//   job-password=<clear>       the standard IPP attribute of driverless clients and relaying
//                              queues, and of "lp -o job-password=..."
//   KDPasscode=Custom.<clear>  the form that the passcode field of earlier PPDs sent, kept
//                              for scripts and for queues made from such a PPD
//
// A clear passcode is stored in the record in the escaped form, exactly as kdholdkey would
// have made it, so the PJL header decodes and sends the same bytes whichever way it came.
//
// A secure-print queue (its device URI wraps the printer's in the kdsecure backend, and the
// scheduler asks its clients for a password) takes the PIN from the answer to that prompt,
// which cupsd hands to the filters and the backend as AUTH_PASSWORD, before any of the three
// and in their stead; every job of such a queue is a secure job. The answer is a PIN only
// there: on any other queue AUTH_PASSWORD may be the printer's login and is never read.
#pragma once

#include <exception>
#include <optional>
#include <string_view>

#include "core/options.h"
#include "core/pin.h"

namespace kd {

// What a job brought for secure printing, besides the record's KDJobType, KDHoldKey and
// KDUserName. Each optional is the job option of exactly that name, if the job has one.
struct SecureJobRequest {
    // On a secure-print queue, the answer to the scheduler's prompt (empty when none came);
    // nullopt on every other queue.
    std::optional<std::string_view> queue_pin;
    std::optional<std::string_view> job_password;             // job-password
    std::optional<std::string_view> job_password_encryption;  // job-password-encryption
    std::optional<std::string_view> passcode_option;          // KDPasscode: None, Custom.<clear>
    std::string_view requesting_user;                         // the filter's user argument
};

// Settles the secure-printing fields of `opt` (job_type, hold_key, user_name):
//
// - A clear passcode (job-password, or KDPasscode other than None) makes the job a secure job,
//   whatever KDJobType says, except a proof job (Sample), which stays one. Print dialogs send
//   KDJobType=Normal with every job, so the passcode must win over Normal.
// - The hold key is KDHoldKey when the job has one, else the clear passcode, escaped.
// - The user name is KDUserName when one was given (not empty), else the requesting user,
//   else the record's default "(unknown)".
//
// A passcode that cannot be sent as it was asked for stops the job rather than let a
// confidential document come out unheld: throws kd::JobError with a one-line "ERROR: "
// message that names what is wrong, never the passcode. The passcode sent must have 1 to 24
// bytes, each a digit 0 to 9 (the device's panel is a numeric keypad); for KDHoldKey that is
// the key the header decodes from it. Besides: job-password with an encryption other than
// none, or in the scheduler's hexadecimal form of binary data; a KDPasscode value other than
// None or Custom.<passcode>; and a secure job (KDJobType=Secure) without any passcode, which
// would wait at the device for a key nobody knows. The form of the request (the encryption,
// and the KDPasscode value of a job without job-password) is checked even when KDHoldKey
// supplies the key; the passcode's content only when it is the one sent.
//
// On a secure-print queue a usable queue_pin (isUsablePin) is the job's hold key, and the job
// is a secure job whatever KDJobType, KDHoldKey or the other passcodes say (a proof job would
// print its first copy at once, so it is held too). Without one, throws PinRequired: the job
// is to wait for its PIN, which the backend arranges.
void settleSecureJob(const SecureJobRequest& request, KD_OPTION_T& opt);

// A job of a secure-print queue that came without a usable PIN. Not a failure: the filter
// sends nothing, and the backend holds the job until its owner answers with a PIN.
class PinRequired : public std::exception {
  public:
    const char* what() const noexcept override { return "no usable secure-print PIN"; }
};

}  // namespace kd
