// SPDX-License-Identifier: Apache-2.0
// Making a secure-print queue through the scheduler (see secure_queue_setup.h).
#include "commands/secure_queue_setup.h"

#include <cups/ppd.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "core/device_uri.h"

namespace kd {
namespace {

// The scheduler needs a moment to read its new configuration; a sound one answers within
// seconds.
constexpr auto kRestartBound = std::chrono::seconds(60);

// cupsDoRequest and cupsDoFileRequest free the request they are given, so callers pass it with
// release(); the answer belongs to the caller and stays in an IppPtr until it has been read.
struct IppDeleter {
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using IppPtr = std::unique_ptr<ipp_t, IppDeleter>;

// A temporary file that goes when its owner does.
class TempFile {
  public:
    // Takes over a file that already exists; nothing is created here. An empty path means there is
    // nothing to remove.
    explicit TempFile(std::string path) : path_(std::move(path)) {}
    // A copy would unlink the same path a second time, or while the other owner still needs the
    // file.
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (!path_.empty())
            ::unlink(path_.c_str());
    }
    const std::string& path() const { return path_; }
    void release() { path_.clear(); }

  private:
    std::string path_;
};

// libcups keeps only the outcome of the latest request, so this must be called before another
// request goes out.
std::string lastError(const std::string& what) {
    return what + ": " + cupsLastErrorString();
}

// The host is a fixed "localhost" because the connection, not this URI, decides which scheduler
// gets the request. Characters of the name that a URI cannot hold are percent-encoded.
std::string printerUri(const std::string& name) {
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                     "/printers/%s", name.c_str());
    return uri;
}

// ippNewRequest has already put the charset and language first, as IPP demands; the target and the
// user follow in the operation group. Callers add their printer attributes afterwards, so the
// groups stay in order.
IppPtr printerRequest(ipp_op_t op, const std::string& name) {
    IppPtr request(ippNewRequest(op));
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 printerUri(name).c_str());
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name",
                 nullptr, cupsUser());
    return request;
}

// IPP_TAG_ZERO matches a value of whatever type, since the attributes read here are URIs, texts
// and names. A missing attribute, or no answer at all, gives an empty string.
std::string text(ipp_t* response, const char* name) {
    const char* value = ippGetString(ippFindAttribute(response, name, IPP_TAG_ZERO), 0, nullptr);
    return value != nullptr ? value : "";
}

// Sends an administrative request (with `file` as its document when given); throws on
// refusal.
void administer(http_t* http, IppPtr request, const char* file, const std::string& what) {
    ippDelete(cupsDoFileRequest(http, request.release(), "/admin/", file));
    // The success codes up to ok-conflicting pass, among them the one for ignored attributes; each
    // higher status is a refusal. The answer itself can be freed unread because cupsLastError
    // keeps its status.
    if (cupsLastError() > IPP_STATUS_OK_CONFLICTING)
        throw SetupFailure(lastError(what));
}

}  // namespace

std::string secureDeviceUri(const std::string& queue_uri) {
    if (std::string_view(queue_uri).starts_with(kSecureScheme))
        throw SetupFailure("the queue is already a secure-print queue (" + queue_uri + ")");
    // A normal queue behind the project's backend: the secure queue wraps the printer's URI,
    // not the normal queue's.
    std::string device_uri = queue_uri;
    if (std::string_view(queue_uri).starts_with(kNormalScheme)) {
        const std::optional<std::string> real = unwrapDeviceUri(queue_uri);
        if (!real)
            throw SetupFailure("the queue's device URI cannot be read");
        device_uri = *real;
    }
    char scheme[HTTP_MAX_URI], user[HTTP_MAX_URI], host[HTTP_MAX_URI], resource[HTTP_MAX_URI];
    int port = 0;
    // The parts serve only as a check; the result is built from device_uri as it stands. Without
    // decoding, an escaped colon (%3A) in a login is not taken for the password separator. Errors
    // are below HTTP_URI_STATUS_OK, while notes such as an unknown scheme are above it and pass,
    // which backends with schemes of their own need.
    if (httpSeparateURI(HTTP_URI_CODING_NONE, device_uri.c_str(), scheme, sizeof scheme, user,
                        sizeof user, host, sizeof host, &port, resource,
                        sizeof resource) < HTTP_URI_STATUS_OK) {
        throw SetupFailure("the queue's device URI cannot be read");
    }
    // httpSeparateURI leaves the login and password together in `user`: "ann:pw@printer" gives
    // "ann:pw", whereas "ann@printer" gives "ann" and is accepted.
    if (std::string_view(user).find(':') != std::string_view::npos) {
        throw SetupFailure(
            "the queue's device URI holds a password, which the secure queue's URI would show to "
            "every user; give the printer's login another way first");
    }
    return std::string(kSecureUriPrefix) + device_uri;
}

std::string secureQueueName(const std::string& queue) {
    return queue + "-secure";
}

QueueInfo queueInfo(http_t* http, const std::string& name) {
    IppPtr request = printerRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, name);
    static const char* const kWanted[] = {"device-uri", "printer-info", "printer-location",
                                          "printer-is-shared", "printer-op-policy"};
    ippAddStrings(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(std::size(kWanted)), nullptr, kWanted);
    IppPtr response(cupsDoRequest(http, request.release(), "/"));
    // findQueue reads cupsLastError after this throw to tell a missing queue from other failures,
    // so no further request may be made on this path.
    if (!response || cupsLastError() > IPP_STATUS_OK_CONFLICTING)
        throw SetupFailure(lastError("no queue " + name));
    QueueInfo info;
    info.device_uri = text(response.get(), "device-uri");
    info.info = text(response.get(), "printer-info");
    info.location = text(response.get(), "printer-location");
    info.op_policy = text(response.get(), "printer-op-policy");
    // A missing attribute counts as not shared, since ippGetBoolean gives 0 for it.
    info.shared =
        ippGetBoolean(ippFindAttribute(response.get(), "printer-is-shared", IPP_TAG_BOOLEAN), 0);
    if (info.device_uri.empty())
        throw SetupFailure("the scheduler shows no device URI of " + name + " (run as root)");
    return info;
}

void makeSecureQueue(http_t* http, const std::string& source_name, const QueueInfo& source,
                     const std::string& name) {
    // This comes first so that a URI that is refused stops the work before anything is fetched or
    // changed.
    const std::string uri = secureDeviceUri(source.device_uri);

    // libcups marks its PPD interface deprecated; it is still how a queue's PPD is had.
    char ppd[1024] = "";
    // A time of 0 says that no copy is held yet, so the scheduler sends the whole PPD instead of
    // answering "not modified", which the check below would treat as a failure.
    time_t modified = 0;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    const http_status_t got =
        cupsGetPPD3(http, source_name.c_str(), &modified, ppd, sizeof ppd);
#pragma GCC diagnostic pop
    if (got != HTTP_STATUS_OK)
        throw SetupFailure(lastError("cannot get the PPD of " + source_name));
    // The guard must live until administer has sent the file, which happens in the last statement.
    const TempFile ppd_file(ppd);

    IppPtr request = printerRequest(IPP_OP_CUPS_ADD_MODIFY_PRINTER, name);
    // `r` only borrows the request and is dead once the request is moved into administer.
    ipp_t* r = request.get();
    ippAddString(r, IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr, uri.c_str());
    ippAddString(r, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "auth-info-required", nullptr, "password");
    // The suffix goes on the source queue's description, not the secure queue's own, so repeating
    // the update does not pile it up. A queue "office" without a description gives "office (secure
    // print)".
    const std::string info =
        (source.info.empty() ? source_name : source.info) + " (secure print)";
    ippAddString(r, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-info", nullptr, info.c_str());
    ippAddString(r, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-location", nullptr,
                 source.location.c_str());
    ippAddBoolean(r, IPP_TAG_PRINTER, "printer-is-shared", source.shared);
    // CUPS creates a queue stopped and rejecting jobs; this and the idle state below are both
    // needed before it prints. The source's operation policy is not copied: setQueuePolicy is the
    // way to set one.
    ippAddBoolean(r, IPP_TAG_PRINTER, "printer-is-accepting-jobs", 1);
    ippAddInteger(r, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", IPP_PSTATE_IDLE);
    administer(http, std::move(request), ppd_file.path().c_str(), "cannot make " + name);
}

namespace {

// The scheduler's view of queue `name`, or nothing when it has no such queue.
std::optional<QueueInfo> findQueue(http_t* http, const std::string& name) {
    try {
        return queueInfo(http, name);
    } catch (const SetupFailure&) {
        // Only not-found means that there is no queue. An answer without a device URI also arrives
        // here, but with a success status, so it is thrown on and not mistaken for a missing
        // queue.
        if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND)
            return std::nullopt;
        throw;
    }
}

}  // namespace

bool isSecureQueueName(http_t* http, const std::string& name) {
    const std::optional<QueueInfo> info = findQueue(http, name);
    return info && std::string_view(info->device_uri).starts_with(kSecureScheme);
}

bool removeSecureQueue(http_t* http, const std::string& name) {
    const std::optional<QueueInfo> info = findQueue(http, name);
    if (!info)
        return false;
    // Checked before the delete request is built, because deletion cannot be undone.
    if (!std::string_view(info->device_uri).starts_with(kSecureScheme)) {
        throw SetupFailure(name + " is not a secure-print queue (its device URI is " +
                           info->device_uri + "); lpadmin -x removes other queues");
    }
    administer(http, printerRequest(IPP_OP_CUPS_DELETE_PRINTER, name), nullptr,
               "cannot remove " + name);
    return true;
}

std::vector<std::string> queuesWithPolicy(http_t* http, const std::string& policy) {
    std::vector<std::string> found;
    for (const ipp_op_t op : {IPP_OP_CUPS_GET_PRINTERS, IPP_OP_CUPS_GET_CLASSES}) {
        // The request concerns the whole scheduler, so it has no printer-uri and is not made with
        // printerRequest.
        IppPtr request(ippNewRequest(op));
        static const char* const kWanted[] = {"printer-name", "printer-op-policy"};
        ippAddStrings(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                      static_cast<int>(std::size(kWanted)), nullptr, kWanted);
        ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name",
                     nullptr, cupsUser());
        IppPtr response(cupsDoRequest(http, request.release(), "/"));
        // A scheduler without any queue or class answers not-found.
        if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND)
            continue;
        if (!response || cupsLastError() > IPP_STATUS_OK_CONFLICTING)
            throw SetupFailure(lastError("cannot list the queues"));
        std::string name;
        std::string op_policy;
        // The answer lists one group of attributes per queue.
        for (ipp_attribute_t* a = ippFirstAttribute(response.get());;
             a = ippNextAttribute(response.get())) {
            // libcups marks the border between two groups with a nameless attribute, and the list
            // ends with a null pointer. Both close the current queue; without the second case the
            // last queue would be lost. The operation group at the start has no printer-name and
            // so adds nothing.
            if (a == nullptr || ippGetName(a) == nullptr) {
                if (!name.empty() && op_policy == policy)
                    found.push_back(name);
                // Both are cleared so that a queue reported without a policy does not inherit the
                // one before it. With "a" under the wanted policy and then "b" with none, only "a"
                // is found.
                name.clear();
                op_policy.clear();
                if (a == nullptr)
                    break;
                continue;
            }
            const std::string_view attr = ippGetName(a);
            if (attr == "printer-name")
                name = ippGetString(a, 0, nullptr);
            else if (attr == "printer-op-policy")
                op_policy = ippGetString(a, 0, nullptr);
        }
    }
    return found;
}

// The same operation creates a queue that does not exist, so `name` should be one the scheduler
// has. Sending only this attribute and no file leaves the other settings and the PPD alone.
void setQueuePolicy(http_t* http, const std::string& name, const std::string& policy) {
    IppPtr request = printerRequest(IPP_OP_CUPS_ADD_MODIFY_PRINTER, name);
    ippAddString(request.get(), IPP_TAG_PRINTER, IPP_TAG_NAME, "printer-op-policy", nullptr,
                 policy.c_str());
    administer(http, std::move(request), nullptr, "cannot set the policy of " + name);
}

std::string downloadCupsdConf(http_t* http) {
    char path[] = "/tmp/kdsecurequeue-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0)
        throw SetupFailure("cannot make a temporary file");
    const TempFile file(path);
    const http_status_t status = cupsGetFd(http, "/admin/conf/cupsd.conf", fd);
    std::string text;
    // cupsGetFd leaves the file offset at the end of what it wrote, so it goes back to the start
    // before reading.
    if (status == HTTP_STATUS_OK && ::lseek(fd, 0, SEEK_SET) == 0) {
        char buf[8192];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0)
            text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (status != HTTP_STATUS_OK) {
        throw SetupFailure("cannot read the scheduler's cupsd.conf: " +
                           std::string(httpStatus(status)) + " (run as root)");
    }
    return text;
}

// `http` is a reference because the restart ends the old connection. On success it holds a new one
// that the caller must close. If the upload is refused it is still the old one; if the scheduler
// stays away it is null.
void uploadCupsdConf(http_t*& http, const std::string& text) {
    char path[] = "/tmp/kdsecurequeue-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0)
        throw SetupFailure("cannot make a temporary file");
    const TempFile file(path);
    std::size_t done = 0;
    while (done < text.size()) {
        // write may take only part of the text, so the loop carries on from `done`.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            ::close(fd);
            throw SetupFailure("cannot write a temporary file");
        }
        done += static_cast<std::size_t>(n);
    }
    ::lseek(fd, 0, SEEK_SET);
    const http_status_t status = cupsPutFd(http, "/admin/conf/cupsd.conf", fd);
    ::close(fd);
    if (status != HTTP_STATUS_CREATED && status != HTTP_STATUS_OK) {
        throw SetupFailure("the scheduler did not take the new cupsd.conf: " +
                           std::string(httpStatus(status)));
    }

    // The scheduler restarts with the new file; wait until it answers again.
    httpClose(http);
    http = nullptr;
    // The steady clock is immune to changes of the system time. The bound is tested only between
    // attempts, so a slow last attempt can run past it.
    const auto deadline = std::chrono::steady_clock::now() + kRestartBound;
    while (std::chrono::steady_clock::now() < deadline) {
        // Sleeping at the start of each round also keeps refused connections from turning the loop
        // into a busy one.
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        http_t* again = connectToScheduler();
        if (again == nullptr)
            continue;
        // This query needs no queue name. A scheduler without a default queue answers not-found
        // (0x0406), which is below the server errors from 0x0500 and so counts as being back.
        IppPtr request(ippNewRequest(IPP_OP_CUPS_GET_DEFAULT));
        ippDelete(cupsDoRequest(again, request.release(), "/"));
        // Any answer but a server error (none yet: the connection failed) will do.
        if (cupsLastError() < IPP_STATUS_ERROR_INTERNAL) {
            http = again;
            return;
        }
        httpClose(again);
    }
    throw SetupFailure("the scheduler did not come back after its cupsd.conf changed; see its "
                       "error log");
}

void replaceFile(const std::string& path, const std::string& text) {
    // The old file must exist, since its mode and owner are carried over to the new one.
    struct stat old {};
    if (::stat(path.c_str(), &old) != 0)
        throw SetupFailure("cannot read " + path);
    // The temporary file lies in the same directory because rename works only within one file
    // system.
    std::string temp = path + ".kdsecurequeue-XXXXXX";
    // mkstemp writes the chosen name into `temp` itself, so the guard can copy it only after this
    // call.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        throw SetupFailure("cannot write beside " + path);
    TempFile guard(temp);
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    // The mask keeps the permission bits and drops the file type: 0100640 becomes 0640. fsync
    // comes before the rename so that a crash cannot leave the real name on a file whose text
    // never reached the disk.
    const bool written = done == text.size() && ::fchmod(fd, old.st_mode & 07777) == 0 &&
                         ::fchown(fd, old.st_uid, old.st_gid) == 0 && ::fsync(fd) == 0;
    // close stands first so that it runs in every case; rename is reached only when all before it
    // succeeded. On a failure the old file is therefore untouched and the guard removes the new
    // one.
    if (::close(fd) != 0 || !written || ::rename(temp.c_str(), path.c_str()) != 0)
        throw SetupFailure("cannot write " + path);
    // After the rename the temporary name is gone, and the guard must not unlink whatever might
    // take that name later.
    guard.release();
}

// Waits at most 30000 ms for the connection, over IPv4 or IPv6, and returns null on failure. The
// caller closes it with httpClose.
http_t* connectToScheduler() {
    return httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000,
                        nullptr);
}

}  // namespace kd
