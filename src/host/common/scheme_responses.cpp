#include "host/common/scheme_responses.h"

#include <exception>
#include <utility>

#include "base/exception_text.h"
#include "host/common/schemes.h"

namespace wispkins {
namespace {

SchemeResponse not_found() {
  return {404, {{"Content-Type", "text/plain"}}, "not found"};
}

}  // namespace

SchemeResponse serve_builtin_request(std::string_view url, const AssetLookup& asset) {
  // Exactly the built-in origin: a longer host name or a port is another origin.
  if (!url.starts_with(schemes::kBuiltinOrigin)) return not_found();
  std::string_view rest = url.substr(schemes::kBuiltinOrigin.size());
  if (!rest.empty() && rest[0] != '/' && rest[0] != '?' && rest[0] != '#') return not_found();
  std::string path(rest.substr(0, rest.find_first_of("?#")));
  if (path.empty()) path = "/";
  auto body = asset ? asset(path) : std::nullopt;
  if (!body) return not_found();
  const char* type = path.ends_with(".html") ? "text/html" : "application/octet-stream";
  return {200, {{"Content-Type", type}}, std::move(*body)};
}

SchemeResponse serve_content_request(const std::function<SchemeResponse(const std::string& url)>& handler,
                                     const std::string& url) {
  if (!handler) return not_found();
  try {
    return handler(url);
  } catch (...) {
    return {500, {{"Content-Type", "text/plain"}}, describe_exception(std::current_exception())};
  }
}

}  // namespace wispkins
