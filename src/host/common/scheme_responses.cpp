/*
 * Builds the answers to web view requests as plain values, keeping no state between calls. The two
 * serve functions turn a URL into a whole response and share one 404 for whatever nothing can
 * answer. Range slicing is a separate last step: it needs the finished response with its full body
 * in memory, and cuts the asked-for bytes out of it.
 */
#include "host/common/scheme_responses.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <exception>
#include <optional>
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
  // Calling an empty std::function would throw, so a missing lookup counts as a missing asset.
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

SchemeResponse slice_for_range(SchemeResponse whole, std::string_view range) {
  constexpr std::string_view kUnit = "bytes=";
  if (whole.status != 200 || !range.starts_with(kUnit)) return whole;
  range.remove_prefix(kUnit.size());
  const auto dash = range.find('-');
  if (dash == std::string_view::npos || range.find(',') != std::string_view::npos) return whole;
  // Accepts plain digits only; a sign, a space or an empty text gives nothing, and the caller then
  // returns the whole answer.
  const auto number = [](std::string_view text) -> std::optional<uint64_t> {
    uint64_t value = 0;
    if (text.empty() || text.size() > 18) return std::nullopt;  // 18 digits cannot overflow
    for (char c : text) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
  };
  const uint64_t size = whole.body.size();
  const std::string_view first_text = range.substr(0, dash), last_text = range.substr(dash + 1);
  uint64_t first = 0, last = 0;
  if (first_text.empty()) {  // the last N bytes
    const auto tail = number(last_text);
    if (!tail || *tail == 0) return whole;
    // A tail longer than the body means all of it: with 1000 bytes, "bytes=-200" starts at 800 and
    // "bytes=-5000" at 0.
    first = *tail >= size ? 0 : size - *tail;
    last = size == 0 ? 0 : size - 1;
  } else {
    const auto from = number(first_text);
    if (!from) return whole;
    if (*from >= size) return SchemeResponse{416, {{"Content-Range", "bytes */" + std::to_string(size)}}, ""};
    const auto to = last_text.empty() ? std::optional<uint64_t>(size == 0 ? 0 : size - 1) : number(last_text);
    if (!to || *to < *from) return whole;
    first = *from;
    // Both ends are inclusive, so the last valid position is size - 1: "bytes=900-5000" of 1000
    // bytes becomes 900-999.
    last = std::min(*to, size == 0 ? 0 : size - 1);
  }
  auto without_length = [](SchemeResponse& r) {
    std::erase_if(r.headers, [](const auto& h) {
      std::string name = h.first;
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return name == "content-length" || name == "content-range";
    });
  };
  // Catches a tail range on an empty body, which the branch above lets through with first and last
  // at 0.
  if (size == 0 || first >= size) {
    SchemeResponse refused{416, {{"Content-Range", "bytes */" + std::to_string(size)}}, ""};
    return refused;
  }
  // Lengths set by the handler describe the whole body and would contradict the shortened one.
  // Names are compared in lower case because header names ignore case.
  without_length(whole);
  whole.status = 206;
  whole.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) +
                                                  "/" + std::to_string(size));
  whole.body = whole.body.substr(first, last - first + 1);
  return whole;
}

}  // namespace wispkins
