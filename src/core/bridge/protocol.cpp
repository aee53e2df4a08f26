#include "core/bridge/protocol.h"

#include <cstddef>

namespace wispkins {
namespace embedded {
// Generated from bridge/page/*.js.
std::string_view page_api();
std::string_view page_relay();
}  // namespace embedded

namespace {

constexpr std::string_view kContentOrigin = "wfcontent://localhost";
constexpr std::string_view kLabelToken = "__WISPKINS_LABEL__";

// "scheme://host" of a URL with an authority; empty when it has none.
std::string origin_of(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return {};
  const std::size_t end = url.find_first_of("/?#", scheme_end + 3);
  return std::string(url.substr(0, end));
}

std::string dump_replacing(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

std::vector<std::string> shell_origins(std::string_view builtin_page_url) {
  std::vector<std::string> origins{std::string(kContentOrigin)};
  const std::string builtin = origin_of(builtin_page_url);
  if (!builtin.empty() && builtin != kContentOrigin) origins.push_back(builtin);
  return origins;
}

std::vector<std::string> origin_patterns(const std::vector<std::string>& origins) {
  std::vector<std::string> patterns;
  for (const auto& origin : origins) patterns.push_back(origin + "/*");
  return patterns;
}

bool is_shell_origin(std::string_view uri, const std::vector<std::string>& origins) {
  for (const auto& origin : origins) {
    if (uri.starts_with(origin)) {
      const std::string_view rest = uri.substr(origin.size());
      if (rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#') return true;
    }
  }
  return false;
}

Result<CommandCall> decode_message(const std::string& label, std::string_view text) {
  const std::size_t cut = text.rfind('\n');
  if (cut == std::string_view::npos) return fail("malformed bridge message");
  return CommandCall{label, std::string(text.substr(0, cut)), std::string(text.substr(cut + 1))};
}

std::string encode_reply(const Result<json>& result) {
  try {
    if (result) return json{{"ok", true}, {"value", *result}}.dump();
    return dump_replacing(json{{"ok", false}, {"error", result.error()}});
  } catch (const json::exception& e) {
    // A value that cannot be written (invalid UTF-8 text) still settles the page's promise.
    return json{{"ok", false}, {"error", std::string("reply cannot be encoded: ") + e.what()}}.dump();
  }
}

std::vector<std::size_t> events_for(const std::vector<PageEvent>& batch, std::string_view label) {
  std::vector<std::size_t> mine;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (batch[i].target.empty() || batch[i].target == label) mine.push_back(i);
  }
  return mine;
}

std::string delivery_script(const std::vector<PageEvent>& batch, std::string_view label) {
  const std::vector<std::size_t> mine = events_for(batch, label);
  if (mine.empty()) return {};
  std::string array = "[";
  for (const std::size_t i : mine) {
    if (array.size() > 1) array += ',';
    array += dump_replacing(json(batch[i].name));
    array += ',';
    array += batch[i].payload;
  }
  array += ']';
  // The batch travels as one string literal; the relay passes it on to the main world unparsed.
  return "typeof __wispkinsDeliver==='function'&&__wispkinsDeliver(" + dump_replacing(json(array)) + ")";
}

std::string main_world_script(const std::string& label) {
  std::string script(embedded::page_api());
  const std::size_t at = script.find(kLabelToken);
  if (at != std::string::npos) script.replace(at, kLabelToken.size(), dump_replacing(json(label)));
  return script;
}

const std::string& isolated_world_script() {
  static const std::string script(embedded::page_relay());
  return script;
}

}  // namespace wispkins
