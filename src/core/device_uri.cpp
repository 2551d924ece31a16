// SPDX-License-Identifier: Apache-2.0
// The device URIs of the project's backend (see device_uri.h).
#include "core/device_uri.h"

#include <cups/http.h>

#include <cctype>

namespace kd {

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
    if (colon == std::string_view::npos || colon == 0 ||
        !std::isalpha(static_cast<unsigned char>(real[0]))) {
        return std::nullopt;
    }
    for (char c : real.substr(0, colon)) {
        const auto u = static_cast<unsigned char>(c);
        if (!std::isalnum(u) && c != '+' && c != '-' && c != '.')
            return std::nullopt;
    }
    if (backendRole(real))
        return std::nullopt;
    return std::string(real);
}

std::string_view uriScheme(std::string_view uri) {
    return uri.substr(0, uri.find(':'));
}

std::string sanitizedUri(const std::string& uri) {
    char scheme[HTTP_MAX_URI], user[HTTP_MAX_URI], host[HTTP_MAX_URI], resource[HTTP_MAX_URI];
    int port = 0;
    if (httpSeparateURI(HTTP_URI_CODING_NONE, uri.c_str(), scheme, sizeof scheme, user,
                        sizeof user, host, sizeof host, &port, resource,
                        sizeof resource) < HTTP_URI_STATUS_OK ||
        user[0] == '\0') {
        return uri;
    }
    char clean[HTTP_MAX_URI];
    if (httpAssembleURI(HTTP_URI_CODING_NONE, clean, sizeof clean, scheme, nullptr, host, port,
                        resource) < HTTP_URI_STATUS_OK) {
        return std::string(uriScheme(uri)) + ":";  // never the login
    }
    return clean;
}

}  // namespace kd
