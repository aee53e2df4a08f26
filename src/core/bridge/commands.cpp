// The shell's commands: every page of every window may call them.
#include <utility>

#include "core/bridge/table.h"
#include "core/content/boot.h"
#include "core/content/download.h"
#include "core/content/manifest.h"
#include "core/content/store.h"
#include "core/dev_loop.h"
#include "core/hide_shortcut.h"
#include "core/links/links.h"
#include "core/links/signin.h"
#include "core/stage/stage.h"

namespace wispkins {
namespace {

// Each body decodes its arguments in the order of the command's argument list before it has any effect.

Result<json> recall_command(BridgeCall& c) {
  // This command reads no arguments, so even an unparsable argument text does not stop it. The
  // null is the answer for a command with nothing to report.
  recall(c.host, c.state);
  return json(nullptr);
}

Result<json> send_home_command(BridgeCall& c) {
  TRY_ASSIGN(auto payload, c.args.get("payload", read_any));
  // The window's label comes from the call itself, not from the page's arguments.
  send_home(c.host, c.state, c.label, payload);
  return json(nullptr);
}

Result<json> cross_drag_command(BridgeCall& c) {
  // When several arguments are bad, the first one read decides the error: here dir, then payload,
  // then entryFracY.
  TRY_ASSIGN(auto dir, c.args.get("dir", read_string));
  TRY_ASSIGN(auto payload, c.args.get("payload", read_any));
  TRY_ASSIGN(auto entry_frac_y, c.args.get("entryFracY", read_number));
  return json(cross_drag(c.host, c.state, c.label, dir, payload, entry_frac_y));
}

Result<json> content_ok_command(BridgeCall& c) {
  return null_or_error(content_ok(c.host));
}

Result<json> get_versions_command(BridgeCall& c) {
  return get_versions(c.host);
}

Result<json> open_external_command(BridgeCall& c) {
  TRY_ASSIGN(auto url, c.args.get("url", read_string));
  return null_or_error(open_external(c.host, url));
}

Result<json> apply_content_command(BridgeCall& c) {
  TRY_ASSIGN(auto applied, apply_content(c.host));
  // A false result means there is nothing to watch. In development mode the pointer is read only
  // after the apply, so the watch gets the version that is active by then. If the content root
  // cannot be found, the watch is skipped without an error, because the apply has already
  // succeeded and the page should still learn that.
  if (applied && c.settings.development) {
    if (auto root = content_root(c.host)) watch_boot(c.host, c.state, c.settings, read_pointer(*root).active);
  }
  return json(applied);
}

Result<json> end_cross_drag_command(BridgeCall& c) {
  // No label is passed, so the call ends the drag without saying which window asked.
  end_cross_drag(c.host, c.state);
  return json(nullptr);
}

Result<json> drag_move_command(BridgeCall& c) {
  TRY_ASSIGN(auto x, c.args.get("x", read_number));
  TRY_ASSIGN(auto y, c.args.get("y", read_number));
  return json(drag_move(c.host, c.state, c.label, x, y));
}

Result<json> set_overlay_top_command(BridgeCall& c) {
  TRY_ASSIGN(auto on, c.args.get("on", read_bool));
  set_overlay_top(c.host, c.state, on);
  return json(nullptr);
}

// Runs on a worker: fetching a version must not block the main thread.
Result<json> download_content_command(BridgeCall& c) {
  // The manifest is decoded like any other argument, so a malformed one is rejected under the key
  // "manifest" before the download is started.
  TRY_ASSIGN(auto manifest, c.args.get("manifest", [](const json& value) { return read_manifest(value); }));
  return download_content(c.host, c.settings.publisher_key_hex, manifest);
}

Result<json> update_hit_region_command(BridgeCall& c) {
  RectIn rect;
  // The four numbers are top-level keys here, not one rectangle object. The first pair is spelled
  // out so that the list's element type can be deduced from it. Each pair holds a pointer, so
  // writing through the copied pair still fills rect.
  for (auto [key, field] : {std::pair{"x", &rect.x}, {"y", &rect.y}, {"w", &rect.w}, {"h", &rect.h}}) {
    TRY_ASSIGN(auto number, c.args.get(key, read_number));
    *field = number;
  }
  // Reached only when all four numbers were read, so a bad call leaves the stored region as it
  // was.
  update_hit_region(c.host, c.state, c.label, rect);
  return json(nullptr);
}

Result<json> set_hide_shortcut_command(BridgeCall& c) {
  TRY_ASSIGN(auto accelerator, c.args.get("accelerator", read_string));
  // Start-up calls the same function with the default shortcut and ignores the result; here the
  // result is the page's answer.
  return json(register_hide_shortcut(c.host, c.state, accelerator));
}

Result<json> get_window_config_command(BridgeCall& c) {
  return get_window_config(c.state, c.label);
}

Result<json> start_auth_server_command(BridgeCall& c) {
  // A failure to start becomes the call's error; otherwise the page receives the port.
  TRY_ASSIGN(auto port, start_auth_server(c.host, c.state));
  return json(port);
}

Result<json> update_hit_regions_command(BridgeCall& c) {
  // The whole list is decoded before the update, so one bad rectangle means the update is not made
  // at all.
  TRY_ASSIGN(auto regions, c.args.get("regions", read_rects));
  update_hit_regions(c.host, c.state, c.label, std::move(regions));
  return json(nullptr);
}

// A command needs both a body above and a row here, since this table is all that leaves the file.
// Only download_content is marked for a worker. The other bodies are marked for the main thread,
// so slow work added to one of them would hold that thread up.
constexpr BridgeEntry kCommands[] = {
    {"recall", Access::Everyone, Runs::Main, recall_command},
    {"send_home", Access::Everyone, Runs::Main, send_home_command},
    {"cross_drag", Access::Everyone, Runs::Main, cross_drag_command},
    {"content_ok", Access::Everyone, Runs::Main, content_ok_command},
    {"get_versions", Access::Everyone, Runs::Main, get_versions_command},
    {"open_external", Access::Everyone, Runs::Main, open_external_command},
    {"apply_content", Access::Everyone, Runs::Main, apply_content_command},
    {"end_cross_drag", Access::Everyone, Runs::Main, end_cross_drag_command},
    {"set_overlay_top", Access::Everyone, Runs::Main, set_overlay_top_command},
    {"download_content", Access::Everyone, Runs::Worker, download_content_command},
    {"update_hit_region", Access::Everyone, Runs::Main, update_hit_region_command},
    {"set_hide_shortcut", Access::Everyone, Runs::Main, set_hide_shortcut_command},
    {"get_window_config", Access::Everyone, Runs::Main, get_window_config_command},
    {"start_auth_server", Access::Everyone, Runs::Main, start_auth_server_command},
    {"update_hit_regions", Access::Everyone, Runs::Main, update_hit_regions_command},
    {"drag_move", Access::Everyone, Runs::Main, drag_move_command},
};

}  // namespace

// The span views a static table, so it stays valid for the whole process and nothing is copied.
std::span<const BridgeEntry> command_entries() {
  return kCommands;
}

}  // namespace wispkins
