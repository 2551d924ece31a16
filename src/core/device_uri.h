// SPDX-License-Identifier: Apache-2.0
// The device URIs of the project's backend, one program under two names. Its URI wraps the
// printer's real one, and the scheme says which queue it serves:
//
//   kdsecure:/socket://printer:9100      a secure-print queue
//   kdlinuxprint:/socket://printer:9100  the printer's normal queue
//
// The backend reads them, kdsecurequeue writes them, and the filter tells a secure-print queue
// by them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kd {

// The wrapping scheme of a secure-print queue's device URI: "kdsecure:/" followed by the real
// URI, e.g. kdsecure:/socket://printer:9100.
inline constexpr std::string_view kSecureScheme = "kdsecure:";
inline constexpr std::string_view kSecureUriPrefix = "kdsecure:/";

// The wrapping scheme of the normal queue's device URI.
inline constexpr std::string_view kNormalScheme = "kdlinuxprint:";
inline constexpr std::string_view kNormalUriPrefix = "kdlinuxprint:/";

// Which queue the backend serves, from the scheme of its device URI; nullopt for any scheme
// but the two of its names.
enum class BackendRole {
    SecureQueue,  // kdsecure:
    NormalQueue,  // kdlinuxprint:
};
std::optional<BackendRole> backendRole(std::string_view device_uri);

// Whether a job runs on a secure-print queue, from what cupsd puts in the environment of its
// filters and backend: DEVICE_URI begins with "kdsecure:" and AUTH_INFO_REQUIRED is exactly
// "password". Null arguments (variables not set) give false.
bool isSecureQueue(const char* device_uri, const char* auth_info_required);

// The printer's real device URI inside the backend's own URI: what follows "kdsecure:/" or
// "kdlinuxprint:/", when that begins with a scheme (a letter, then letters, digits, "+", "-",
// ".") and a colon, and the scheme is neither of the backend's own. nullopt otherwise.
std::optional<std::string> unwrapDeviceUri(std::string_view device_uri);

// The scheme of a URI that unwrapDeviceUri accepted (the text before the first colon).
std::string_view uriScheme(std::string_view uri);

// The URI without its login (user name, or user name and password, and the "@" after it), for
// the real backend's argv[0], which every user can read in the process list (the scheduler
// does the same for its backends). The rest comes back as written: a URI without a login
// (no "//" after the scheme, or no "@" between it and the path) unchanged, escapes not
// decoded. Text that does not begin with a scheme and a colon comes back empty when it holds
// an "@", so a login is never shown.
std::string sanitizedUri(std::string_view uri);

}  // namespace kd
