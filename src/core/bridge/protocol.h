#pragma once
// The page bridge's wire format and page scripts: how a page's message is decoded, how answers and event
// batches are written back, which origins may use the bridge. A host only carries these texts.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_readers.h"
#include "base/result.h"
#include "host/host.h"

namespace wispkins {

// Isolated script world of the relay and the name of the message handler it posts to.
inline constexpr std::string_view kBridgeWorld = "wispkins";
inline constexpr std::string_view kBridgeHandler = "wispkins";

// The call a page's top document makes, once, when its scripts have run (see Host::page_ready). Only the top
// document speaks for its window.
inline constexpr std::string_view kPageReadyCall = "host:page_ready";

// One page call as the bridge decodes it. The arguments stay JSON text, so the command table applies its own
// strict decoding rules (repeated members, exact types).
struct CommandCall {
  std::string window_label;
  std::string name;
  std::string args_json;
  bool operator==(const CommandCall&) const = default;
};

// One page message as the bridge decodes it: the address of the frame that called, as the relay names it,
// and the call.
struct PageCall {
  std::string frame_url;
  CommandCall call;
  bool operator==(const PageCall&) const = default;
};

// The origins whose pages get the bridge ("scheme://host", no trailing slash): the content scheme and the
// origin of the built-in page at `builtin_page_url`.
std::vector<std::string> shell_origins(std::string_view builtin_page_url);

// URL patterns ("scheme://host/*") of those origins, for a host's script allow-lists.
std::vector<std::string> origin_patterns(const std::vector<std::string>& origins);

// True when `uri` is on one of `origins` exactly (no other port, no longer host name).
bool is_shell_origin(std::string_view uri, const std::vector<std::string>& origins);

// True when a call may use the bridge: the frame the relay names (`frame_url`) is on one of `origins`, and
// where the platform reports the posting frame's origin too (`reported_origin` not empty), it is the same
// one. A frame of another origin inside a shell page is refused, whatever page it is in.
bool is_shell_frame(std::string_view frame_url, std::string_view reported_origin,
                    const std::vector<std::string>& origins);

// A page message is "frame-URL LF command LF arguments-JSON-text": the relay puts its own frame's address
// first. Neither a URL nor JSON text holds a raw line feed, so the first one ends the address and the last
// one ends the name, whatever the name holds.
Result<PageCall> decode_message(const std::string& label, std::string_view text);

// {"ok":true,"value":...} or {"ok":false,"error":"..."}; the page rejects with the error text itself.
std::string encode_reply(const Result<json>& result);

// The positions in `batch` of the events for the window `label`, in batch order: those for every window and
// those addressed to that label.
std::vector<std::size_t> events_for(const std::vector<PageEvent>& batch, std::string_view label);

// The script that hands the window `label` its events of `batch` to the page-side dispatcher, in one call; it
// runs in the bridge's world. Empty when no event of the batch is for that window.
std::string delivery_script(const std::vector<PageEvent>& batch, std::string_view label);

// The page-side interface (`window.wispkins`) for the page of the window `label`, run in the page's own
// world; in development it also passes every console message on.
std::string main_world_script(const std::string& label, bool development = false);

// The relay, run in the bridge's isolated world: the only code that can post to the host's handler.
const std::string& isolated_world_script();

}  // namespace wispkins
