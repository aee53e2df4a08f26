/*
 * Holds the bridge's access rules and translates between its JSON texts and C++ values, without
 * state. A page's message is decoded into a command call, the result is encoded as a reply, and
 * events leave separately as a script. Decoding applies none of the origin, window or opener
 * rules, so callers must ask for those themselves.
 */
#include "host/gtk/bridge_protocol.h"

namespace wispkins::gtk {

const char* const kShellOriginPatterns[] = {"wfcontent://localhost/*", "wispkins-app://localhost/*", nullptr};

bool is_shell_origin(std::string_view uri) {
  for (std::string_view origin : {std::string_view("wfcontent://localhost"), std::string_view("wispkins-app://localhost")}) {
    if (uri.starts_with(origin)) {
      const std::string_view rest = uri.substr(origin.size());
      if (rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#') return true;
    }
  }
  return false;
}

bool capability_allows(std::string_view label) { return label == "main" || label.starts_with("overlay-"); }

bool opener_allows(std::string_view url) {
  return url.starts_with("http://") || url.starts_with("https://") || url.starts_with("mailto:") ||
         url.starts_with("tel:");
}

std::string scheme_request_path(std::string_view uri) {
  const size_t scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos) return "/";
  const std::string_view rest = uri.substr(scheme_end + 3);
  const size_t path_start = rest.find_first_of("/?#");
  if (path_start == std::string_view::npos) return "/";
  std::string path(rest.substr(path_start));
  if (path[0] != '/') path.insert(0, "/");
  return path;
}

Result<CommandCall> decode_message(const std::string& label, std::string_view text) {
  // With exceptions switched off, bad JSON comes back as a discarded value, which the next check
  // turns into a failure.
  const json message = json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_array() || message.size() != 2 || !message[0].is_string() ||
      !message[1].is_string()) {
    return fail("malformed bridge message");
  }
  return CommandCall{label, message[0].get<std::string>(), message[1].get<std::string>()};
}

std::string encode_reply(const Result<json>& result) {
  try {
    // This dump is strict and throws on invalid UTF-8, which leads to the catch below; the error
    // branch replaces bad bytes instead.
    if (result) return json{{"ok", true}, {"value", *result}}.dump();
    return json{{"ok", false}, {"error", result.error()}}.dump(-1, ' ', false, json::error_handler_t::replace);
  } catch (const json::exception& e) {
    // A value that cannot be written (invalid UTF-8 text) still settles the page's promise.
    return json{{"ok", false}, {"error", std::string("reply cannot be encoded: ") + e.what()}}.dump();
  }
}

std::string delivery_script(const std::vector<EventText>& batch) {
  std::string array = "[";
  for (const auto& [name, payload] : batch) {
    if (array.size() > 1) array += ',';
    array += json(name).dump(-1, ' ', false, json::error_handler_t::replace);
    array += ',';
    // The payload is already JSON text and goes in as it is; names and payloads alternate in one
    // flat array, such as ["a",1,"b",{}].
    array += payload;
  }
  array += ']';
  // The batch travels as one string literal; the relay passes it on to the main world unparsed.
  return "typeof __wispkinsDeliver==='function'&&__wispkinsDeliver(" +
         json(array).dump(-1, ' ', false, json::error_handler_t::replace) + ")";
}

}  // namespace wispkins::gtk
