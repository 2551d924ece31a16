// SPDX-License-Identifier: Apache-2.0
// Gathering of the job's settings from the filter's arguments, the queue's PPD and the job's
// options.
//
// kdGetPrintOptions is two steps, split so that tests need no scheduler: findPpd() names the
// PPD to read (it may ask cupsd), and fillPrintOptions() fills a record from a PPD path and
// the arguments (it needs only the file).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/options.h"

struct ppd_file_s;  // libcups' ppd_file_t

// Fills `opt` for one job. argv holds the scheduler's filter arguments: 0 queue, 1 job id,
// 2 user, 3 title, 4 copies, 5 options, 6 the optional document file; arguments missing from a
// shorter list count as empty. Sets Dire_Flag. Tells the scheduler, in one line on standard
// error, which of the job's choices gave way to a conflicting one (see conflicts.h); writes
// nothing else. Returns 0.
// A job that asks for a secure-print passcode that cannot be sent is refused: throws
// kd::JobError (see secure_job.h), which the caller reports before anything is printed.
int kdGetPrintOptions(int argc, const char* const* argv, LPKD_OPTION_T opt);

namespace kd {

// The longest title kept in `job_name`, in bytes.
inline constexpr std::size_t kTitleBytes = 43;

// The PPD file that gathering reads. The queue's own PPD, which cupsd names in the environment,
// is only borrowed and never removed; the local copy that libcups makes of the default
// destination's PPD belongs to gathering and is removed when its owner goes.
class PpdFile {
  public:
    PpdFile() = default;
    static PpdFile borrowed(std::string path) { return PpdFile(std::move(path), false); }
    static PpdFile ownedCopy(std::string path) { return PpdFile(std::move(path), true); }

    PpdFile(PpdFile&& other) noexcept;
    PpdFile& operator=(PpdFile&& other) noexcept;
    PpdFile(const PpdFile&) = delete;
    PpdFile& operator=(const PpdFile&) = delete;
    ~PpdFile();

    // The file's name, or null when there is no PPD.
    const char* path() const { return path_.empty() ? nullptr : path_.c_str(); }
    bool removesFile() const { return remove_; }

  private:
    PpdFile(std::string path, bool remove) : path_(std::move(path)), remove_(remove) {}
    void release();

    std::string path_;
    bool remove_ = false;
};

// The PPD of the job: the file named by the environment variable PPD (cupsd sets it for every
// filter to the queue's own PPD), else a local copy of the default destination's PPD, else
// none (no default destination, or its PPD cannot be had).
PpdFile findPpd();

// Fills `opt` from the filter arguments (as for kdGetPrintOptions) and the PPD at `ppd_path`
// (null: no PPD). With no PPD, or one that cannot be opened, the job's options still apply by
// their exact names. Sets Dire_Flag. Throws kd::JobError for a passcode that cannot be sent.
// Returns the message that tells the user which choices gave way to conflicting ones (see
// conflicts.h), or an empty text; writes nothing.
std::string fillPrintOptions(int argc, const char* const* argv, const char* ppd_path,
                             KD_OPTION_T& opt);

// As above, with a PPD that the caller has opened (null: none), which may serve many calls:
// each call marks the PPD's defaults before the job's options, so no mark of an earlier call
// stays. The PPD stays open.
std::string fillPrintOptionsWithPpd(int argc, const char* const* argv, ppd_file_s* ppd,
                                    KD_OPTION_T& opt);

// Reads a decimal integer as the copies argument is read: leading white space, one optional
// sign, then digits up to the first other character; a text without digits gives 0. A number
// that does not fit an int gives nothing.
std::optional<int> readDecimal(std::string_view text);

}  // namespace kd
