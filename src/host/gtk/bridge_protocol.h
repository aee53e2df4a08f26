#pragma once
// The host side of the page bridge that needs no toolkit: which pages and windows may use it, how a page's
// message is decoded and how replies and event batches are written back. The toolkit glue is gtk_host.cpp.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/host.h"

namespace wispkins::gtk {

inline constexpr const char* kContentScheme = "wfcontent";
inline constexpr const char* kAppScheme = "wispkins-app";  // serves the built-in page under its own origin
inline constexpr const char* kBridgeWorld = "wispkins";      // isolated script world of the bridge relay
inline constexpr const char* kBridgeHandler = "wispkins";    // script message handler name
inline constexpr std::string_view kHostCommandPrefix = "host:";

// URL patterns of the shell's own origins, for user-script allow-lists (NULL-terminated).
extern const char* const kShellOriginPatterns[];

// True for URLs of the shell's own origins: wfcontent://localhost and wispkins-app://localhost.
bool is_shell_origin(std::string_view uri);

// Host facilities (window operations, events, opener) are granted to "main" and "overlay-*" only.
bool capability_allows(std::string_view label);

// The URL opener facility opens only web, mail and phone URLs.
bool opener_allows(std::string_view url);

// The request path handed to the content scheme handler: everything after the URL's authority, query and
// fragment included, "/" when there is nothing.
std::string scheme_request_path(std::string_view uri);

// A page message is the JSON text ["command", "arguments JSON text"].
Result<CommandCall> decode_message(const std::string& label, std::string_view text);

// {"ok":true,"value":...} or {"ok":false,"error":"..."}; the page rejects with the error text itself.
std::string encode_reply(const Result<json>& result);

// One queued event: its name and the JSON text of its payload.
using EventText = std::pair<std::string, std::string>;

// The script that hands a batch of events to the page-side dispatcher in the bridge world.
std::string delivery_script(const std::vector<EventText>& batch);

}  // namespace wispkins::gtk
