// SPDX-License-Identifier: Apache-2.0
// The device URIs of the project's backend (see device_uri.h).
#include "core/device_uri.h"

#include <algorithm>
#include <cctype>

namespace kd {

namespace {

// A URI's scheme: a letter, then letters, digits, "+", "-" or ".".
bool isScheme(std::string_view text) {
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0])))
        return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
}

}  // namespace

std::optional<BackendRole> backendRole(std::string_view device_uri) {
    if (device_uri.starts_with(kSecureScheme))
        return BackendRole::SecureQueue;
    if (device_uri.starts_with(kNormalScheme))
        return BackendRole::NormalQueue;
    return std::nullopt;
}

bool isSecureQueue(const char* device_uri, const char* auth_info_required) {
    if (device_uri == nullptr || auth_info_required == nullptr)
        return false;
    return std::string_view(device_uri).starts_with(kSecureScheme) &&
           std::string_view(auth_info_required) == "password";
}

std::optional<std::string> unwrapDeviceUri(std::string_view device_uri) {
    std::string_view real;
    if (device_uri.starts_with(kSecureUriPrefix))
        real = device_uri.substr(kSecureUriPrefix.size());
    else if (device_uri.starts_with(kNormalUriPrefix))
        real = device_uri.substr(kNormalUriPrefix.size());
    else
        return std::nullopt;
    const std::size_t colon = real.find(':');
    if (colon == std::string_view::npos || !isScheme(real.substr(0, colon)) || backendRole(real))
        return std::nullopt;
    return std::string(real);
}

std::string_view uriScheme(std::string_view uri) {
    return uri.substr(0, uri.find(':'));
}

// Only the login is looked for; nothing else of the URI is read, checked or rewritten, so a
// port, host or escape that a backend would refuse can never keep the login in. The login
// ends at the last "@" before the path: libcups reads a login up to the first "/" (a "?" or
// "#" does not end it) and takes its first "@"; a password that holds a raw "@" goes whole.
std::string sanitizedUri(std::string_view uri) {
    const std::size_t colon = uri.find(':');
    if (colon == std::string_view::npos || !isScheme(uri.substr(0, colon)))
        return uri.find('@') == std::string_view::npos ? std::string(uri) : std::string();
    if (!uri.substr(colon + 1).starts_with("//"))
        return std::string(uri);  // no authority, so no login (file:/..., usb:/...)
    const std::size_t authority = colon + 3;
    const std::size_t path = std::min(uri.find('/', authority), uri.size());
    const std::size_t at = uri.substr(authority, path - authority).rfind('@');
    if (at == std::string_view::npos)
        return std::string(uri);
    std::string clean(uri.substr(0, authority));
    clean += uri.substr(authority + at + 1);
    return clean;
}

}  // namespace kd
