// SPDX-License-Identifier: Apache-2.0
// Making a secure-print queue beside an existing queue, through the scheduler's IPP and HTTP
// administration interface (what kdsecurequeue does):
//
//   - the new queue prints to the same printer (its device URI wrapped: kdsecure:/<URI>),
//     with a copy of the queue's PPD as the scheduler keeps it (its defaults included), its
//     description, location and sharing; the scheduler asks its clients for a password
//     (auth-info-required=password), which is the PIN;
//   - the operation policy that the scheduler applies to the new queue is checked (see
//     secure_policy.h) and, when asked, replaced by a policy of its own in cupsd.conf.
//
// Every failure throws SetupFailure with a sentence for the administrator.
#pragma once

#include <cups/cups.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kd {

class SetupFailure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What a queue is, as the scheduler reports it.
struct QueueInfo {
    std::string device_uri;
    std::string info;
    std::string location;
    std::string op_policy;
    bool shared = false;
};

// The device URI of the secure queue for the printer of a queue whose device URI is
// `queue_uri`: the printer's URI wrapped in kdsecure:/ (for a queue behind the normal queue's
// backend, kdlinuxprint:/<URI>, the URI inside). Refused: a URI that is already a secure
// queue's, and one that holds a password (the scheduler would show it in every user's queue
// list inside the wrapped URI).
std::string secureDeviceUri(const std::string& queue_uri);

// The name of the secure queue for `queue` when none is given.
std::string secureQueueName(const std::string& queue);

// The scheduler's view of queue `name`.
QueueInfo queueInfo(http_t* http, const std::string& name);

// Makes or updates queue `name` as the secure queue for `source` (whose PPD is fetched from
// the scheduler), enabled and accepting jobs.
void makeSecureQueue(http_t* http, const std::string& source_name, const QueueInfo& source,
                     const std::string& name);

// Deletes queue `name` (its jobs go with it) when it is a secure-print queue, i.e. its device
// URI is kdsecure:/...; any other queue is refused, so that a wrong name never removes a
// normal queue. Returns false when there is no such queue.
bool removeSecureQueue(http_t* http, const std::string& name);

// Whether queue `name` exists and is a secure-print queue.
bool isSecureQueueName(http_t* http, const std::string& name);

// The queues and classes of the scheduler whose operation policy is `policy`.
std::vector<std::string> queuesWithPolicy(http_t* http, const std::string& policy);

// Sets the operation policy of queue `name`.
void setQueuePolicy(http_t* http, const std::string& name, const std::string& policy);

// The text of the scheduler's cupsd.conf, and the upload of a new one (the scheduler then
// restarts itself; uploadCupsdConf returns once it answers again).
std::string downloadCupsdConf(http_t* http);
void uploadCupsdConf(http_t*& http, const std::string& text);

// Replaces file `path` with `text` at once (a new file renamed over it), with the old file's
// mode and owner.
void replaceFile(const std::string& path, const std::string& text);

// A connection to the scheduler named by cupsServer() and ippPort().
http_t* connectToScheduler();

}  // namespace kd
