// SPDX-License-Identifier: Apache-2.0
// The rules of the project's backend (see secure_backend.h).
#include "backend/secure_backend.h"

#include "core/pin.h"

namespace kd {

// The content type matters only when the input is empty, so a printer command that did produce
// output is forwarded like any other job.
NormalStep normalStep(bool input_empty, const char* content_type) {
    if (!input_empty)
        return NormalStep::Forward;
    return isPrinterCommandJob(content_type) ? NormalStep::Complete : NormalStep::Cancel;
}

SecureStep secureStep(const char* device_uri, const char* auth_info_required,
                      const char* auth_password, const char* final_content_type) {
    // This test comes first, so a job that skipped the filter is refused without its owner being
    // asked for a PIN. The null test must precede the string_view, which may not be built from a
    // null pointer.
    if (final_content_type == nullptr || std::string_view(final_content_type) != kFilterOutputType)
        return SecureStep::NotPrepared;
    // A password that isUsablePin rejects falls through to AskForPin, so a bad answer has the job
    // held again instead of sent.
    if (isSecureQueue(device_uri, auth_info_required) && auth_password != nullptr &&
        isUsablePin(auth_password)) {
        return SecureStep::Forward;
    }
    return SecureStep::AskForPin;
}

namespace {

struct LanguageText {
    std::string_view language;  // the start of LANG: a language, or language_COUNTRY
    std::string_view text;
};

// The languages of the PPD's texts. Chinese in simplified characters only.
constexpr LanguageText kPinWaitTexts[] = {
    {"de", "Wartet auf die PIN für den vertraulichen Druck (1 bis 24 Ziffern)"},
    {"fr", "En attente du code PIN d'impression sécurisée (1 à 24 chiffres)"},
    {"es", "Esperando el PIN de impresión segura (de 1 a 24 dígitos)"},
    {"it", "In attesa del PIN di stampa protetta (da 1 a 24 cifre)"},
    {"ja", "セキュリティ印刷の PIN 入力待ち (1～24 桁の数字)"},
    {"zh_CN", "正在等待安全打印 PIN（1 到 24 位数字）"},
};
constexpr std::string_view kPinWaitEnglish = "Waiting for the secure-print PIN (1 to 24 digits)";

}  // namespace

std::string_view pinWaitMessage(const char* lang) {
    if (lang == nullptr)
        return kPinWaitEnglish;
    const std::string_view l(lang);
    // "de_AT.UTF-8" matches "de" because '_' follows it; "zh_TW.UTF-8" matches no entry and gets
    // English. Indexing past the prefix stays in range: starts_with has passed and the equal-size
    // case is tested first.
    for (const LanguageText& t : kPinWaitTexts) {
        // The language must end there: "de" is not "del".
        if (l.starts_with(t.language) &&
            (l.size() == t.language.size() || l[t.language.size()] == '_' ||
             l[t.language.size()] == '.')) {
            return t.text;
        }
    }
    return kPinWaitEnglish;
}

std::vector<std::string> realBackendEnvironment(const std::vector<std::string>& env,
                                                const std::string& real_uri) {
    std::vector<std::string> out;
    for (const std::string& entry : env) {
        const std::string_view e(entry);
        // The inherited DEVICE_URI is the wrapped one. It has to go, or the list would hold two
        // entries of that name and a lookup could find the wrapped URI first.
        if (e.starts_with("AUTH_") || e.starts_with("DEVICE_URI="))
            continue;
        out.push_back(entry);
    }
    out.push_back("DEVICE_URI=" + real_uri);
    return out;
}

SchedulerAccount schedulerAccount(std::string_view text) {
    SchedulerAccount account;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The npos case needs its own branch: npos + 1 wraps to 0, so a last line without a
        // newline would be read forever.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front())))
            line.remove_prefix(1);
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
            line.remove_suffix(1);
        const std::size_t space = line.find_first_of(" \t");
        if (space == std::string_view::npos)
            continue;
        const std::string_view name = line.substr(0, space);
        std::string_view value = line.substr(space + 1);
        while (!value.empty() && std::isspace(static_cast<unsigned char>(value.front())))
            value.remove_prefix(1);
        if (value.empty())
            continue;
        // A commented-out "#User x" yields the name "#User" and matches neither. When a directive
        // is repeated, the last one wins.
        if (name == "User")
            account.user = std::string(value);
        else if (name == "Group")
            account.group = std::string(value);
    }
    return account;
}

bool runsAsRoot(mode_t mode) {
    // Mode 0744 gives true, 0755 gives false because others may execute it. Execute permission for
    // the group is not considered, so 0750 gives true.
    return (mode & (S_IWGRP | S_IWOTH | S_IXOTH)) == 0;
}

std::optional<std::string> unsafeProgram(const struct stat& info) {
    // Each reason is a predicate without a subject, since the caller prints it right after the
    // program's path.
    if (!S_ISREG(info.st_mode))
        return "is not a regular file";
    if (info.st_uid != 0)
        return "is not owned by root";
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return "is writable by group or others";
    return std::nullopt;
}

}  // namespace kd
