// SPDX-License-Identifier: Apache-2.0
// The texts of kdpinagent's windows in the languages of the PPD: English, German, French,
// Spanish, Italian, Japanese and Simplified Chinese. One row per text, one column per
// language; the language is the user's (LC_ALL, LC_MESSAGES, LANG), English otherwise.
#pragma once

#include <cstddef>
#include <string_view>

namespace kd {

enum class Language { kEn, kDe, kFr, kEs, kIt, kJa, kZhCn };
inline constexpr std::size_t kLanguageCount = 7;

// The language of a locale name such as "de_DE.UTF-8", "zh_CN" or "C"; English for any other.
Language languageOf(std::string_view locale);

// The user's language from the environment: the first of LC_ALL, LC_MESSAGES and LANG that is
// set and not empty.
Language userLanguage();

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
};
inline constexpr std::size_t kTextCount = 22;

// The text in `language`, UTF-8.
std::string_view text(Text id, Language language);

}  // namespace kd
