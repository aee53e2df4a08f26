#pragma once
// The seam between the portable shell and the platform that supplies windows, web views, tray, shortcuts
// and the event loop. It speaks in window labels, displays and rectangles in physical pixels and JSON values.
//
// Threading contract: every operation runs on the main (event-loop) thread, except the ones marked
// "any thread" (event emission, posting to the main thread, exit, the worker pool, is_main_thread).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace wispkins {

// Who the application is, handed to the host when it is made: the host registers, stores and answers under it.
struct HostIdentity {
  std::string app_id;        // reverse-domain identifier: single-instance name, data and cache directory name
  std::string product_name;  // shown to the user
  std::string version;       // the shell's version
};

// A display as the platform enumerates it, in physical pixels of one desktop space.
struct Display {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t w = 0;
  uint32_t h = 0;
  double scale = 1.0;
  bool operator==(const Display&) const = default;
};

struct PhysicalPoint {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const PhysicalPoint&) const = default;
};

// Everything a stage window is created with; the host honours each field.
struct StageWindowSettings {
  std::string label;
  std::string url;  // the page to load first
  std::string title = "Wispkins";
  bool transparent = true;  // window and web-view background
  bool decorations = false;
  bool resizable = false;
  bool minimizable = false;
  bool maximizable = false;
  bool always_on_top = true;
  bool shadow = false;
  bool visible = true;
  bool focus_on_create = false;
  bool skip_taskbar = true;
  bool idle = false;  // starts on the idle rendering path (see set_window_idle)
};

struct MenuEntry {
  std::string id;  // empty for a separator
  std::string text;
  bool separator = false;
};

struct TraySettings {
  std::string id;
  std::string tooltip;
  std::vector<uint8_t> icon_rgba;  // square RGBA image
  uint32_t icon_size = 0;          // width and height in pixels
  std::vector<MenuEntry> menu;
  bool menu_on_left_click = false;
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };

struct TrayEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
};

enum class ShortcutState { Pressed, Released };

struct SchemeResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// One page command as the bridge delivers it: the raw JSON text of the arguments object is kept, so the
// core can apply its own strict decoding rules (duplicate members, exact types).
struct CommandCall {
  std::string window_label;
  std::string name;
  std::string args_json;
};

// Answers a command exactly once, from any thread; the host marshals it back to the page.
using CommandReply = std::function<void(Result<json>)>;

struct HostCallbacks {
  // Called once on the main thread when the loop is ready, before any window exists. An error is fatal.
  std::function<Status()> startup;
  std::function<void(const CommandCall&, CommandReply)> command;
  // Given the request path of a wfcontent URL ("/" for an empty path, query and fragment included).
  std::function<SchemeResponse(const std::string& path)> scheme;
  // A close that the shell did not ask for (user or system) on the window with this label.
  std::function<void(const std::string& label)> close_requested;
};

class Host {
 public:
  virtual ~Host() = default;

  // Event loop: registers the callbacks, runs until an exit is requested and returns the exit status.
  virtual int run(HostCallbacks callbacks) = 0;

  // Windows.
  virtual Status create_stage_window(const StageWindowSettings& settings) = 0;
  virtual bool has_window(const std::string& label) = 0;
  virtual std::vector<std::string> window_labels() = 0;  // every web-view window
  virtual Status move_window(const std::string& label, int32_t x, int32_t y) = 0;
  virtual Status resize_window(const std::string& label, uint32_t w, uint32_t h) = 0;
  virtual Status set_always_on_top(const std::string& label, bool on) = 0;
  virtual Status set_visible_on_all_workspaces(const std::string& label, bool on) = 0;
  virtual Status set_ignore_cursor_events(const std::string& label, bool ignore) = 0;
  // An idle window has shown nothing yet; the host may render it on a cheaper path that is only correct while
  // nothing on it moves. A host without such a path ignores this.
  virtual Status set_window_idle(const std::string& label, bool idle) {
    (void)label;
    (void)idle;
    return {};
  }
  // A close the shell asks for itself; it never counts as a close request that ends the application.
  virtual Status close_window(const std::string& label) = 0;
  virtual Result<double> scale_factor(const std::string& label) = 0;
  virtual Result<PhysicalPoint> outer_position(const std::string& label) = 0;
  virtual Result<std::optional<Display>> current_display(const std::string& label) = 0;
  virtual Status navigate(const std::string& label, const std::string& url) = 0;
  virtual Status eval_script(const std::string& label, const std::string& script) = 0;
  // URL of the built-in page with this name (the bootstrap page is "index.html").
  virtual std::string builtin_page_url(const std::string& name) = 0;

  // Displays and pointer.
  virtual Result<std::vector<Display>> displays() = 0;
  virtual Result<std::optional<Display>> primary_display() = 0;
  virtual Result<PhysicalPoint> pointer_position() = 0;

  // Events, any thread.
  virtual Status emit_all(const std::string& event, const json& payload) = 0;
  virtual Status emit_to(const std::string& label, const std::string& event, const json& payload) = 0;

  // Threads, any thread.
  virtual void post_main(std::function<void()> task) = 0;
  virtual bool is_main_thread() = 0;
  virtual void run_async(std::function<void()> task) = 0;
  // Asks the loop to end with this status; any thread.
  virtual void request_exit(int status) = 0;

  // Tray and menu; the handlers run on the main thread.
  virtual Status create_tray(const TraySettings& settings, std::function<void(const TrayEvent&)> on_tray,
                             std::function<void(const std::string& menu_id)> on_menu) = 0;

  // Global shortcuts: parse gives the canonical form used to register and unregister.
  virtual Result<std::string> parse_shortcut(const std::string& accelerator) = 0;
  virtual Status register_shortcut(const std::string& shortcut,
                                   std::function<void(ShortcutState)> handler) = 0;
  virtual Status unregister_shortcut(const std::string& shortcut) = 0;

  // Deep links: the handler gets each batch of opened URLs as the JSON text of an array of strings.
  virtual void set_deep_link_handler(std::function<void(const std::string& urls_json)> handler) = 0;

  // Opens a URL with the system's default handler without waiting for it.
  virtual Status open_url(const std::string& url) = 0;

  virtual void set_accessory_policy() = 0;

  // Starting with the user's session: whether the platform starts the shell at login, and switching that.
  // Nothing is switched on unless asked; a platform without it says so.
  virtual Result<bool> start_at_login() { return fail("starting at login is not available on this platform"); }
  virtual Status set_start_at_login(bool) { return fail("starting at login is not available on this platform"); }

  // Per-user application data directory (already joined with the application identifier).
  virtual Result<std::filesystem::path> data_dir() = 0;
  // A built-in asset by path, decompressed; nothing when there is none.
  virtual std::optional<std::string> embedded_asset(const std::string& path) = 0;
};

}  // namespace wispkins
