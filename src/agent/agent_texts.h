// SPDX-License-Identifier: Apache-2.0
// The texts of kdpinagent's windows in the languages of the PPD: English, German, French,
// Spanish, Italian, Japanese and Simplified Chinese. One row per text, one column per
// language; the language is the user's (LANGUAGE, LC_ALL, LC_MESSAGES, LANG, as gettext
// reads them), English otherwise.
#pragma once

#include <cstddef>
#include <string_view>

namespace kd {

enum class Language { kEn, kDe, kFr, kEs, kIt, kJa, kZhCn };
inline constexpr std::size_t kLanguageCount = 7;

// The language of a locale name such as "de_DE.UTF-8", "zh_CN" or "C"; English for any other.
Language languageOf(std::string_view locale);

// The language of the windows for a session whose LANGUAGE is `language_list` (a list such as
// "de:en_US", as Plasma and GNOME set it; null when unset) and whose messages' locale is
// `locale` (the first of LC_ALL, LC_MESSAGES and LANG that is set; null when none is). As
// gettext does: the list's first entry that has a translation (English, the texts' own
// language, counts as one), unless the locale is "C", "C.UTF-8" or "POSIX" (or none), where
// the list counts for nothing; then the locale's.
Language languageFor(const char* language_list, const char* locale);

// languageFor with the environment's values.
Language userLanguage();

// The locale name of a language as Qt's translation files are named ("de", "zh_CN").
std::string_view localeName(Language language);

enum class Text {
    kWindowTitle,  // the PIN window's title
    kExplanation,  // what the window is for
    kDocument,     // label of the document's name
    kPrinter,      // label of the printer
    kJobNumber,    // the document when the server withholds its name; %1 is the job id
    kPin,          // label of the first PIN field
    kPinAgain,     // label of the second one
    kPrint,        // button: send the PIN
    kCancelJob,    // button: cancel the job
    kLater,        // button: close the window, ask again later
    kPinEmpty,     // refusals before sending
    kPinTooLong,
    kPinNotDigits,
    kPinsDiffer,
    kNotTaken,      // the server refused the answer; the server's reason follows
    kNotCancelled,  // the server did not cancel; the server's reason follows
    kLoginTitle,    // the print server's login window
    kLoginText,     // %1 the server, %2 the user name
    kLoginAgain,    // the server did not take the password
    kPassword,      // label of the password field
    kOk,
    kCancel,
    kServer,           // label of the print server
    kThisComputer,     // this computer's own scheduler, where a server's name stands
    kRefusedNotOwner,  // the reasons of a server's refusal, in the agent's words
    kRefusedNoJob,
    kRefusedNotWaiting,
    kRefusedOther,     // %1 the server's own message
    kCannotReach,      // %1 the server
    kCancelEnded,      // a job that cannot be cancelled any more
    kWindowTitleMany,  // the PIN window's title for several jobs; %1 their number
    kExplanationMany,  // what the window is for, several jobs
    kNoneTicked,       // Print or Cancel job with no job ticked
    kServerAway,       // a notice: %1 the server that does not answer
    kNoticeTitle,
    kClose,
};
inline constexpr std::size_t kTextCount = 36;

// The text in `language`, UTF-8.
std::string_view text(Text id, Language language);

}  // namespace kd
