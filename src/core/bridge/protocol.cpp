#include "core/bridge/protocol.h"

#include <cstddef>

#include "host/common/schemes.h"

namespace wispkins {
namespace embedded {
// Generated from bridge/page/*.js.
std::string_view page_api();
std::string_view page_relay();
}  // namespace embedded

namespace {

constexpr std::string_view kContentOrigin = schemes::kContentOrigin;
constexpr std::string_view kLabelToken = "__WISPKINS_LABEL__";
constexpr std::string_view kDevToken = "__WISPKINS_DEV__";

// "scheme://host" of a URL with an authority; empty when it has none.
std::string origin_of(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return {};
  const std::size_t end = url.find_first_of("/?#", scheme_end + 3);
  return std::string(url.substr(0, end));
}

std::string dump_replacing(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Appends `text` as it reads inside a double-quoted script string. JSON text holds no raw control character,
// but the escape costs nothing and keeps a stray one from ending the literal.
void append_literal_text(std::string& out, std::string_view text) {
  constexpr char hex[] = "0123456789abcdef";
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c != '"' && c != '\\' && c >= 0x20) continue;
    out.append(text, plain, i - plain);
    plain = i + 1;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else {
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 0xf];
    }
  }
  out.append(text, plain, std::string_view::npos);
}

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

bool is_shell_frame(std::string_view frame_url, std::string_view reported_origin,
                    const std::vector<std::string>& origins) {
  if (!is_shell_origin(frame_url, origins)) return false;
  return reported_origin.empty() || origin_of(frame_url) == reported_origin;
}

Result<PageCall> decode_message(const std::string& label, std::string_view text) {
  const std::size_t first = text.find('\n');
  const std::size_t last = text.rfind('\n');
  if (first == std::string_view::npos || first == last) return fail("malformed bridge message");
  return PageCall{std::string(text.substr(0, first)),
                  CommandCall{label, std::string(text.substr(first + 1, last - first - 1)),
                              std::string(text.substr(last + 1))}};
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
  // The batch travels as one string literal; the relay passes it on to the main world unparsed. It is written
  // in one pass: a payload can be megabytes and every window gets its own script.
  constexpr std::string_view head = "typeof __wispkinsDeliver==='function'&&__wispkinsDeliver(\"[";
  std::size_t size = head.size() + 3;
  for (const std::size_t i : mine) size += batch[i].name.size() + batch[i].payload.size() + 8;
  std::string script;
  script.reserve(size);
  script += head;
  bool first = true;
  for (const std::size_t i : mine) {
    if (!first) script += ',';
    first = false;
    append_literal_text(script, dump_replacing(json(batch[i].name)));
    script += ',';
    append_literal_text(script, batch[i].payload);
  }
  script += "]\")";
  return script;
}

std::string main_world_script(const std::string& label, bool development) {
  std::string script(embedded::page_api());
  const std::size_t at = script.find(kLabelToken);
  if (at != std::string::npos) script.replace(at, kLabelToken.size(), dump_replacing(json(label)));
  const std::size_t dev = script.find(kDevToken);
  if (dev != std::string::npos) script.replace(dev, kDevToken.size(), development ? "true" : "false");
  return script;
}

const std::string& isolated_world_script() {
  static const std::string script(embedded::page_relay());
  return script;
}

}  // namespace wispkins
