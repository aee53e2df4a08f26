#pragma once
// The wfcontent URL scheme, served from the active content version.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "host/host.h"

namespace wispkins {

SchemeResponse serve_content(Host& host, const std::string& path);

// The request path of a wfcontent URL: everything after the authority, query and fragment included, "/" when
// there is nothing.
std::string scheme_request_path(std::string_view url);

// The answer for one request path given the active version directory (nothing: no active version). A path
// with a ".." segment is refused before the active version matters.
SchemeResponse content_response(const std::optional<std::filesystem::path>& active, std::string_view path);

}  // namespace wispkins
