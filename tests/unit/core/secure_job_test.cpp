// SPDX-License-Identifier: Apache-2.0
// Secure printing as gathering settles it with the device's PPD: which passcode source wins,
// when a job is held, which user name a held job carries, the refusals of passcodes that
// cannot be sent, and that a clear passcode gives the same header bytes as kdholdkey with
// KDHoldKey.
#include "core/secure_job.h"

#include <cups/ppd.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/codec.h"
#include "job_checks.h"
#include "job_parts.h"
#include "core/option_gather.h"
#include "core/options.h"
#include "core/pjl_header.h"
#include "core/report.h"
#include "run_program.h"

namespace {

#ifndef KD_SOURCE_DIR
#error "KD_SOURCE_DIR must name the source tree"
#endif

const std::string kDevicePpd = std::string(KD_SOURCE_DIR) + "/ppd/kdlinuxprint.ppd";

// Gathers `options` with the device's PPD as cupsd passes them, for the requesting `user`.
KD_OPTION_T gather(const std::string& options, const char* user = "alice") {
    KD_OPTION_T rec = printOptionDefault;
    const char* argv[] = {"q", "7", user, "report", "1", options.c_str()};
    kd::fillPrintOptions(6, argv, kDevicePpd.c_str(), rec);
    return rec;
}

std::string escaped(std::string_view passcode) {
    return Encode(passcode).value();
}

// The value of the header line that begins with `command`, between its quotes; nullopt when
// the header has no such line.
std::optional<std::string> headerValue(const std::string& header, std::string_view command) {
    const std::size_t at = header.find(command);
    if (at == std::string::npos)
        return std::nullopt;
    const std::size_t open = at + command.size() + 1;
    return header.substr(open, header.find("\"\n", open) - open);
}

// libcups marks its PPD interface deprecated; it is still the interface of PPD-based queues.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

// What dialogs and the scheduler read from the device's PPD: the job-password pattern, and no
// passcode field (a dialog cannot show what such a field holds, and keeps it in its saved
// settings).
TEST(SecureJob, DevicePpdOffersJobPasswordAndNoPasscodeField) {
    struct Closer {
        void operator()(ppd_file_t* p) const { ppdClose(p); }
    };
    std::unique_ptr<ppd_file_t, Closer> ppd(ppdOpenFile(kDevicePpd.c_str()));
    ASSERT_TRUE(ppd);
    EXPECT_EQ(ppdFindOption(ppd.get(), "KDPasscode"), nullptr);
    EXPECT_EQ(ppdFindCustomOption(ppd.get(), "KDPasscode"), nullptr);

    // One digit per position, as many as a passcode may have; never mandatory.
    ppd_attr_t* pattern = ppdFindAttr(ppd.get(), "cupsJobPassword", nullptr);
    ASSERT_NE(pattern, nullptr);
    EXPECT_EQ(std::string(pattern->value), std::string(kHoldKeyMaxBytes, '1'));
    for (ppd_attr_t* m = ppdFindAttr(ppd.get(), "cupsMandatory", nullptr); m != nullptr;
         m = ppdFindNextAttr(ppd.get(), "cupsMandatory", nullptr)) {
        EXPECT_EQ(std::string(m->value).find("job-password"), std::string::npos);
    }
}

#pragma GCC diagnostic pop

struct SourceCase {
    const char* name;
    std::string options;
    const char* user;      // the filter's user argument
    int job_type;          // what the record says afterwards
    std::string hold_key;  // the record's hold_key afterwards
    std::string user_name;
};

TEST(SecureJob, PasscodeSourcesPrecedenceAndHolding) {
    const std::string held_1111 = escaped("1111");
    const std::string long_password = "job-password=" + std::string(25, '9');
    const std::string long_user(300, 'u');
    // "u" and then two-byte characters: byte 128 would be the first half of one.
    std::string long_umlauts = "u";
    while (long_umlauts.size() < 200) long_umlauts += "\xc3\xa4";
    const SourceCase cases[] = {
        // Nothing asked: KDJobType alone decides, as before.
        {"no passcode", "", "alice", JOB_NORMAL, "", "alice"},
        {"the dialog's None", "KDJobType=Normal KDPasscode=None", "alice", JOB_NORMAL, "", "alice"},
        {"None in another letter case, as libcups reads it", "KDPasscode=none", "alice", JOB_NORMAL,
         "", "alice"},
        {"KDHoldKey alone keeps KDJobType", "KDJobType=Normal KDHoldKey=" + held_1111, "alice",
         JOB_NORMAL, held_1111, "alice"},
        {"KDHoldKey with Secure", "KDJobType=Secure KDHoldKey=" + held_1111, "alice", JOB_SECURITY,
         held_1111, "alice"},

        // A clear passcode makes the job secure, also over the dialog's Normal.
        {"job-password", "job-password=1234", "alice", JOB_SECURITY, escaped("1234"), "alice"},
        {"job-password of an IPP client", "job-password=1234 job-password-encryption=none", "alice",
         JOB_SECURITY, escaped("1234"), "alice"},
        {"dialog field over Normal", "KDJobType=Normal KDPasscode=Custom.4321", "alice",
         JOB_SECURITY, escaped("4321"), "alice"},
        {"dialog field in another letter case", "KDPasscode=custom.4321", "alice", JOB_SECURITY,
         escaped("4321"), "alice"},
        {"a proof job stays one", "KDJobType=Sample job-password=1234", "alice", JOB_SAMPLE,
         escaped("1234"), "alice"},
        {"a proof job from the dialog stays one", "KDJobType=Sample KDPasscode=Custom.4321",
         "alice", JOB_SAMPLE, escaped("4321"), "alice"},
        {"24 digits", "job-password=" + std::string(24, '5'), "alice", JOB_SECURITY,
         escaped(std::string(24, '5')), "alice"},
        {"a proof job without a passcode", "KDJobType=Sample", "alice", JOB_SAMPLE, "", "alice"},
        {"one digit", "job-password=7", "alice", JOB_SECURITY, escaped("7"), "alice"},

        // KDHoldKey, then job-password, then the dialog field; the others are not read.
        {"KDHoldKey first", "KDHoldKey=" + held_1111 + " job-password=2222 KDPasscode=Custom.3333",
         "alice", JOB_SECURITY, held_1111, "alice"},
        {"job-password before the dialog field", "KDPasscode=Custom.3333 job-password=2222",
         "alice", JOB_SECURITY, escaped("2222"), "alice"},
        {"KDHoldKey first, an unusable job-password unread",
         "KDHoldKey=" + held_1111 + " " + long_password, "alice", JOB_SECURITY, held_1111, "alice"},
        {"KDHoldKey first, an empty dialog field unread",
         "KDHoldKey=" + held_1111 + " KDPasscode=Custom", "alice", JOB_SECURITY, held_1111,
         "alice"},
        {"job-password first, an empty dialog field unread", "job-password=2222 KDPasscode=Custom",
         "alice", JOB_SECURITY, escaped("2222"), "alice"},

        // The user name: KDUserName, else the requesting user, else "(unknown)".
        {"KDUserName wins", "job-password=1234 KDUserName=bob", "alice", JOB_SECURITY,
         escaped("1234"), "bob"},
        {"an empty KDUserName is none", "job-password=1234 KDUserName=", "alice", JOB_SECURITY,
         escaped("1234"), "alice"},
        {"no requesting user", "job-password=1234", "", JOB_SECURITY, escaped("1234"), "(unknown)"},
        {"neither an empty KDUserName nor a requesting user", "KDJobType=Sample KDUserName=", "",
         JOB_SAMPLE, "", "(unknown)"},
        {"a requesting user longer than the field", "KDJobType=Sample", long_user.c_str(),
         JOB_SAMPLE, "", std::string(127, 'u')},
        {"a user name cut before a character that does not fit", "KDJobType=Sample",
         long_umlauts.c_str(), JOB_SAMPLE, "", "u" + long_umlauts.substr(1, 126)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " [" + c.options + "]");
        const KD_OPTION_T rec = gather(c.options, c.user);
        EXPECT_EQ(rec.job_type, c.job_type);
        EXPECT_EQ(std::string(rec.hold_key), c.hold_key);
        EXPECT_EQ(std::string(rec.user_name), c.user_name);
    }
}

// A passcode that cannot be sent stops the job with one line that names what is wrong and
// not the passcode, whatever KDJobType asks for.
TEST(SecureJob, PasscodesThatCannotBeSentAreRefused) {
    const std::string kNotDigits =
        "contains a character other than the digits 0 to 9, which the printer's keypad cannot "
        "type";
    const std::string kNoPasscode =
        "a secure job needs a passcode: send it with job-password, or print to the secure print "
        "queue, which asks for it";
    const struct {
        const char* name;
        std::string options;
        std::string message;   // after "ERROR: Secure job not printed: "
        std::string passcode;  // must not show in the message
    } cases[] = {
        {"hex form of a binary job-password", "job-password=<0102030405060708>",
         "the passcode of job-password is binary data, which the scheduler passes in "
         "hexadecimal",
         "0102030405060708"},
        {"too long", "job-password=" + std::string(25, '9'),
         "the passcode of job-password is longer than 24 bytes", std::string(25, '9')},
        {"control byte",
         "job-password=12\x01"
         "3456",
         "the passcode of job-password " + kNotDigits, "3456"},
        {"DEL", "KDPasscode=Custom.1234\x7f", "the passcode of KDPasscode " + kNotDigits, "1234"},
        {"double quote", "job-password='98\"7654'", "the passcode of job-password " + kNotDigits,
         "7654"},
        {"letters", "job-password=hunter2", "the passcode of job-password " + kNotDigits,
         "hunter2"},
        {"a blank", "job-password=1234\\ 5678", "the passcode of job-password " + kNotDigits,
         "5678"},
        {"UTF-8 digits of another script", "KDPasscode=Custom.12\xd9\xa3" "34",
         "the passcode of KDPasscode " + kNotDigits, "\xd9\xa3"},
        {"KDHoldKey that decodes to letters", "KDJobType=Secure KDHoldKey=" + escaped("hunter2"),
         "the passcode of KDHoldKey " + kNotDigits, escaped("hunter2")},
        {"KDHoldKey that decodes to quotes and control bytes",
         "KDJobType=Secure KDHoldKey=" + escaped("12\"\n\x1b\x01" "34"),
         "the passcode of KDHoldKey " + kNotDigits, ""},
        {"KDHoldKey that does not decode, sent as its text", "KDJobType=Secure KDHoldKey=~~~~",
         "the passcode of KDHoldKey " + kNotDigits, "~~~~"},
        {"KDHoldKey that decodes to nothing", "KDJobType=Secure KDHoldKey=0",
         "the passcode of KDHoldKey is empty", ""},
        // Every decoded byte counts: the digits before a zero byte are not the key.
        {"KDHoldKey that decodes to digits, a zero byte and digits",
         "KDJobType=Secure KDHoldKey=0er_b1]", "the passcode of KDHoldKey " + kNotDigits,
         "0er_b1]"},
        {"KDHoldKey with a zero byte after its first digit, beside job-password",
         "KDJobType=Secure KDHoldKey=" + escaped(std::string("1\0", 2) + std::string(20, '2')) +
             " job-password=1234",
         "the passcode of KDHoldKey " + kNotDigits, "2222"},
        {"KDHoldKey that decodes to zero bytes only", "KDJobType=Secure KDHoldKey=!!!",
         "the passcode of KDHoldKey " + kNotDigits, ""},
        {"KDHoldKey of more than 24 bytes, sent as its text",
         "KDJobType=Secure KDHoldKey=" + escaped(std::string(24, '1')) + "00",
         "the passcode of KDHoldKey is longer than 24 bytes", ""},
        {"a secure job without any passcode", "KDJobType=Secure", kNoPasscode, ""},
        {"a secure job with the dialog's None", "KDJobType=Secure KDPasscode=None", kNoPasscode,
         ""},
        {"empty job-password", "job-password=", "the passcode of job-password is empty", ""},
        {"dialog field chosen, nothing typed", "KDJobType=Normal KDPasscode=Custom",
         "the passcode of KDPasscode is empty", ""},
        {"dialog field with an empty value", "KDPasscode=Custom.",
         "the passcode of KDPasscode is empty", ""},
        {"dialog field too long", "KDPasscode=Custom." + std::string(25, '8'),
         "the passcode of KDPasscode is longer than 24 bytes", std::string(25, '8')},
        {"dialog value without Custom", "KDPasscode=246813",
         "KDPasscode takes None or Custom.<passcode>", "246813"},
        {"dialog value that only begins like Custom", "KDPasscode=Customer",
         "KDPasscode takes None or Custom.<passcode>", "Customer"},
        {"encryption other than none", "job-password=135790 job-password-encryption=md5",
         "job-password-encryption other than none is not supported", "135790"},
        {"the form of job-password is checked also beside KDHoldKey",
         "KDHoldKey=0etOA job-password=135790 job-password-encryption=sha2-256",
         "job-password-encryption other than none is not supported", "135790"},
        {"a proof job is refused too", "KDJobType=Sample job-password=" + std::string(30, '6'),
         "the passcode of job-password is longer than 24 bytes", std::string(30, '6')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            gather(c.options);
            ADD_FAILURE() << "not refused";
        } catch (const kd::JobError& e) {
            const std::string message = e.what();
            EXPECT_EQ(message, "ERROR: Secure job not printed: " + c.message + "\n");
            if (!c.passcode.empty()) {
                EXPECT_EQ(message.find(c.passcode), std::string::npos);
            }
        }
    }
}

// The header of a job gathered from `options` for the user "alice".
std::string headerOf(const std::string& options) {
    KD_OPTION_T rec = gather(options);
    rec.size = 1234;
    std::string pjl;
    kdMakePJL(pjl, &rec);
    return pjl;
}

// A clear passcode, from job-password or the dialog field, gives the same header byte for
// byte as kdholdkey's output in KDHoldKey with KDJobType=Secure.
TEST(SecureJob, ClearPasscodeGivesTheHeaderOfKdholdkeyAndKDHoldKey) {
    // Digits whose escaped forms hold every escape character (apostrophe, comma, equals sign,
    // backslash, double quote); 24 digits; one digit.
    const std::string passcodes[] = {"1234",    "2914", "2283", "0411", "709840",
                                     "0829997", "012345678901234567890123", "7"};
    for (const std::string& passcode : passcodes) {
        SCOPED_TRACE(passcode);
        kdtest::RunOptions o;
        o.program = kdtest::binaryPath("kdholdkey");
        o.argv = {"kdholdkey"};
        o.input = passcode;
        const kdtest::RunResult key = kdtest::runProgram(o);
        ASSERT_EQ(key.status, 0) << key.err;
        const std::string hold_key = key.out.substr(0, key.out.find('\n'));

        const std::string reference = headerOf("KDJobType=Secure KDHoldKey=" + hold_key);
        EXPECT_EQ(headerValue(reference, "@PJL SET HOLDKEY="), passcode);
        EXPECT_EQ(headerValue(reference, "@PJL SET USERNAME="), "alice");
        EXPECT_EQ(headerOf("job-password=" + passcode), reference);
        EXPECT_EQ(headerOf("job-password=" + passcode + " job-password-encryption=none"),
                  reference);
        EXPECT_EQ(headerOf("KDJobType=Normal KDPasscode=Custom." + passcode), reference);
    }
}

// The filters themselves: the refusal is one "ERROR: " line on standard error, status 254,
// and nothing at all on standard output.
TEST(SecureJob, TheFiltersStopBeforeWritingAnything) {
    const struct {
        const char* options;
        const char* message;  // after "ERROR: Secure job not printed: the passcode of "
    } cases[] = {
        {"KDJobType=Normal job-password=1234567890123456789012345",
         "job-password is longer than 24 bytes"},
        // "12", a zero byte, "34": nothing may be held under "12".
        {"KDJobType=Secure KDHoldKey=0er_b1]",
         "KDHoldKey contains a character other than the digits 0 to 9, which the printer's "
         "keypad cannot type"},
    };
    for (const char* program : {"kdlinuxprint", "kdlinuxprintps"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(program) + " " + c.options);
            kdtest::RunOptions o;
            o.program = kdtest::binaryPath(program);
            o.argv = kdtest::filterArgs();
            o.argv[5] = c.options;
            o.env["PPD"] = kDevicePpd;
            o.input = "%PDF-1.4\n%%EOF\n";
            const kdtest::RunResult r = kdtest::runProgram(o);
            kdtest::expectFailure(r, "ERROR: Secure job not printed: ");
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, std::string("\nERROR: Secure job not printed: the passcode of ") +
                                 c.message + "\n");
        }
    }
}

// The environment of a job on a secure-print queue, set for the length of one scope.
class SecureQueueEnvironment {
  public:
    SecureQueueEnvironment(const char* device_uri, const char* auth_info_required,
                           const char* pin) {
        set("DEVICE_URI", device_uri);
        set("AUTH_INFO_REQUIRED", auth_info_required);
        set("AUTH_PASSWORD", pin);
    }
    ~SecureQueueEnvironment() {
        for (const char* name : {"DEVICE_URI", "AUTH_INFO_REQUIRED", "AUTH_PASSWORD"})
            ::unsetenv(name);
    }

  private:
    static void set(const char* name, const char* value) {
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
};

constexpr char kSecureUri[] = "kdsecure:/socket://printer:9100";

// On a secure-print queue the prompt's answer is the hold key, before and instead of every
// other source, and every job is held; on any other queue AUTH_PASSWORD is never read.
TEST(SecureJob, SecureQueueTakesThePinFromThePrompt) {
    const std::string pin24(24, '9');
    const struct {
        const char* name;
        const char* device_uri;
        const char* auth_info_required;
        const char* pin;
        std::string options;
        int job_type;
        std::string hold_key;
    } cases[] = {
        {"the prompt's PIN", kSecureUri, "password", "4711", "", JOB_SECURITY, escaped("4711")},
        {"one digit", kSecureUri, "password", "0", "", JOB_SECURITY, escaped("0")},
        {"24 digits", kSecureUri, "password", pin24.c_str(), "", JOB_SECURITY, escaped(pin24)},
        {"over the dialog's Normal", kSecureUri, "password", "4711", "KDJobType=Normal",
         JOB_SECURITY, escaped("4711")},
        {"a proof job would print a copy at once: held too", kSecureUri, "password", "4711",
         "KDJobType=Sample", JOB_SECURITY, escaped("4711")},
        {"before KDHoldKey, job-password and the dialog field", kSecureUri, "password", "4711",
         "KDHoldKey=" + escaped("1111") + " job-password=2222 KDPasscode=Custom.3333",
         JOB_SECURITY, escaped("4711")},
        {"an unusable job-password is not read either", kSecureUri, "password", "4711",
         "job-password=" + std::string(30, '1'), JOB_SECURITY, escaped("4711")},
        // Not a secure-print queue: AUTH_PASSWORD may be the printer's login.
        {"a printer login on a normal queue", "ipp://printer/ipp/print", "password", "4711", "",
         JOB_NORMAL, ""},
        {"a normal queue keeps its job-password", "socket://printer:9100", "password", "4711",
         "job-password=2222", JOB_SECURITY, escaped("2222")},
        {"kdsecure without the prompt", kSecureUri, "none", "4711", "", JOB_NORMAL, ""},
        {"kdsecure asking for more than a password", kSecureUri, "username,password", "4711", "",
         JOB_NORMAL, ""},
        {"no AUTH_INFO_REQUIRED", kSecureUri, nullptr, "4711", "", JOB_NORMAL, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SecureQueueEnvironment env(c.device_uri, c.auth_info_required, c.pin);
        const KD_OPTION_T rec = gather(c.options);
        EXPECT_EQ(rec.job_type, c.job_type);
        EXPECT_EQ(std::string(rec.hold_key), c.hold_key);
        EXPECT_EQ(std::string(rec.user_name), "alice");
    }
}

// A PIN is what the device's keypad types: 1 to 24 ASCII digits. Anything else on a
// secure-print queue leaves the job waiting for a new answer, never printed unheld.
TEST(SecureJob, SecureQueueWithoutAUsablePinWaits) {
    const std::string pin25(25, '1');
    const char* unusable[] = {nullptr, "", pin25.c_str(), "12a4", " 1234", "1234\n", "12 34",
                              "\xef\xbc\x91\xef\xbc\x92" /* fullwidth 1 2 */, "-1", "+1"};
    for (const char* pin : unusable) {
        SCOPED_TRACE(pin != nullptr ? kdtest::visible(pin) : std::string("(unset)"));
        EXPECT_FALSE(pin != nullptr && kd::isUsablePin(pin));
        const SecureQueueEnvironment env(kSecureUri, "password", pin);
        EXPECT_THROW(gather("KDHoldKey=" + escaped("1111") + " job-password=2222"),
                     kd::PinRequired);
    }
}

// The filters on a secure-print queue: without a usable PIN they print nothing and end
// well, so the scheduler holds the job on the backend's word, not stops it; with one the job
// goes out held under it.
TEST(SecureJob, TheFiltersOnASecureQueue) {
    for (const char* program : {"kdlinuxprint", "kdlinuxprintps"}) {
        for (const char* pin : {"", "4711"}) {
            SCOPED_TRACE(std::string(program) + " PIN [" + pin + "]");
            kdtest::RunOptions o;
            o.program = kdtest::binaryPath(program);
            o.argv = kdtest::filterArgs();
            o.argv[5] = "KDJobType=Normal";
            o.env = {{"PPD", kDevicePpd},
                     {"DEVICE_URI", kSecureUri},
                     {"AUTH_INFO_REQUIRED", "password"},
                     {"AUTH_PASSWORD", pin}};
            o.input = std::string(program) == "kdlinuxprint"
                          ? *kdtest::readFile(std::string(KD_SOURCE_DIR) + "/tests/data/sample.pdf")
                          : *kdtest::readFile(std::string(KD_SOURCE_DIR) + "/tests/data/two-pages.ps");
            const kdtest::RunResult r = kdtest::runProgram(o);
            EXPECT_EQ(r.status, 0) << r.err;
            if (*pin == '\0') {
                EXPECT_EQ(r.out, "");
            } else {
                EXPECT_NE(r.out.find("@PJL SET HOLD=STORE\n@PJL SET HOLDTYPE=PRIVATE\n"
                                     "@PJL SET HOLDKEY=\"4711\"\n"),
                          std::string::npos)
                    << kdtest::visible(r.out.substr(0, 600));
            }
            EXPECT_EQ(r.err.find("4711"), std::string::npos) << r.err;
        }
    }
}

}  // namespace
