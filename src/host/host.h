#pragma once
// The seam between the portable shell and the platform that supplies windows, web views, tray, shortcuts
// and the event loop. It speaks in window labels, displays and rectangles in physical pixels and JSON values.
//
// Threading contract: every operation runs on the main (event-loop) thread, except the ones marked
// "any thread" (event emission, posting to the main thread, timers, exit, the worker pool, is_main_thread).
#include <chrono>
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

// Who the application is, handed to the host when it is made: the host registers, stores and answers under
// it.
struct HostIdentity {
  std::string app_id;        // reverse-domain identifier: single-instance name, data and cache directory name
  std::string product_name;  // shown to the user
  std::string version;       // the shell's version
  // A check run (--self-check): the host keeps web data in memory only and claims no single instance, so the
  // user's data and a shell running meanwhile stay untouched.
  bool check_run = false;
};

// One check of a self-check and what it found: an empty failure when it passed.
struct CheckResult {
  std::string name;
  std::string failure;
  bool operator==(const CheckResult&) const = default;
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

struct PhysicalSize {
  uint32_t w = 0;
  uint32_t h = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct PhysicalRect {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t w = 0;
  uint32_t h = 0;
  bool operator==(const PhysicalRect&) const = default;
};

// The part of a window that takes pointer input, in physical pixels from the window's top-left corner: the
// whole window, or the union of `rects` (none: every click reaches what lies below).
struct InputRegion {
  bool whole = false;
  std::vector<PhysicalRect> rects;
  bool operator==(const InputRegion&) const = default;
};

// What pointer_position() answers on a platform without a global pointer while the pointer is over none of
// the shell's windows: a point on no display.
inline constexpr PhysicalPoint kPointerNowhere{INT32_MIN, INT32_MIN};

// What a window is doing right now, as the platform reports it.
struct WindowState {
  bool maximized = false;
  bool minimized = false;
  bool fullscreen = false;
  bool focused = false;
  bool visible = false;
  bool decorated = false;
  bool resizable = false;
  bool always_on_top = false;
  bool operator==(const WindowState&) const = default;
};

// The user's directories a page may ask for by name.
enum class UserDirectory {
  Home,
  Desktop,
  Documents,
  Downloads,
  Pictures,
  Music,
  Videos,
  Temp,
  AppData,
  AppCache,
  AppConfig,
  AppLog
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

// One message from a page to the shell: the window it came from, the origin of the frame that posted it as
// the platform reports it ("scheme://host" or "scheme://host:port"; empty where the platform does not say
// which frame posted), and the text the bridge's isolated script posted, which names its own frame too.
struct PageMessage {
  std::string window_label;
  std::string frame_origin;
  std::string text;
  // False when the host knows that a frame inside the page sent it; a host that cannot tell leaves it true.
  bool top_document = true;
};

// An event on its way to pages: the label of the windows it is for (empty: every window), its name and the
// JSON text of its payload.
struct PageEvent {
  std::string target;
  std::string name;
  std::string payload;
  bool operator==(const PageEvent&) const = default;
};

// The page bridge as the shell hands it to the host, which only carries it. Into every frame whose URL
// matches one of `origin_patterns`, at document start: `isolated_script` in the isolated script world
// `world`, the only code that may post to the message handler `handler`, and `main_script(label)` in the
// page's own world.
struct PageBridge {
  std::string world;
  std::string handler;
  std::vector<std::string> origin_patterns;  // "scheme://host/*"
  std::string isolated_script;
  std::function<std::string(const std::string& label)> main_script;
  // Each posted message. It never throws and calls `reply` exactly once, now or later from any thread, with
  // the text the handler's promise is to be fulfilled with: the host only carries that text back.
  std::function<void(const PageMessage& message, std::function<void(std::string)> reply)> message;
  // The script, run in `world`, that hands the window `label` its share of `batch`; empty when no event of
  // the batch is for that window.
  std::function<std::string(const std::vector<PageEvent>& batch, const std::string& label)> delivery_script;
};

// A navigation that is about to start in a window: its target URL, whether it is the window's top document
// (not a frame inside it) and whether the page asks for a new window (a link with a target, window.open).
struct NavigationRequest {
  std::string window_label;
  std::string url;
  bool main_frame = true;
  bool new_window = false;
};

// A window of another application that is full screen and active, as the platform sees it: an id that stays
// the same for the window's life (never 0) and its frame in physical pixels.
struct FullscreenWindow {
  uint64_t id = 0;
  PhysicalRect bounds;
  bool operator==(const FullscreenWindow&) const = default;
};

// What the platform can tell about full-screen applications. `known` false: it cannot see other applications'
// windows (a Wayland session seen through XWayland), so no display counts as having one.
struct FullscreenReport {
  bool known = false;
  std::vector<FullscreenWindow> windows;
  bool operator==(const FullscreenReport&) const = default;
};

struct HostCallbacks {
  // Called once on the main thread when the loop is ready, before any window exists. An error is fatal.
  std::function<Status()> startup;
  PageBridge bridge;
  // Every request of a web view for a URL of the content scheme (host/common/schemes.h), given the whole URL.
  std::function<SchemeResponse(const std::string& url)> scheme;
  // A close that the shell did not ask for (user or system) on the window with this label.
  std::function<void(const std::string& label)> close_requested;
  // Asked before every navigation in a window, main thread: false stops it. Without it everything goes on.
  std::function<bool(const NavigationRequest& request)> navigation;
  // Main thread, from when startup has run: the full-screen windows of other applications, each time that
  // changes. A host that cannot watch them never calls it. Without it the host does not watch.
  std::function<void(const FullscreenReport& report)> fullscreen;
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
  // Input regions: a host that has them (has_input_regions) lets clicks through outside the region it was
  // given, exactly and at once; the shell then never switches set_ignore_cursor_events itself. A host
  // without them keeps the defaults and is switched by the pointer watcher.
  virtual bool has_input_regions() { return false; }
  virtual Status set_input_region(const std::string& label, const InputRegion& region) {
    (void)label;
    (void)region;
    return fail("input regions are not available on this platform");
  }
  // An idle window has shown nothing yet; the host may render it on a cheaper path, and leaves that path by
  // itself before it would draw the page wrongly (the GTK host's cannot erase, so the page's first repaint
  // after it settled ends it, and a navigation leaves it until the new page has settled). A host without such
  // a path ignores this.
  virtual Status set_window_idle(const std::string& label, bool idle) {
    (void)label;
    (void)idle;
    return {};
  }
  // Hides or shows the window; a hidden window's page keeps running and still receives events.
  virtual Status set_window_visible(const std::string& label, bool visible) = 0;
  // A close the shell asks for itself; it never counts as a close request that ends the application.
  virtual Status close_window(const std::string& label) = 0;
  virtual Result<double> scale_factor(const std::string& label) = 0;
  virtual Result<PhysicalPoint> outer_position(const std::string& label) = 0;
  virtual Result<std::optional<Display>> current_display(const std::string& label) = 0;
  virtual Status navigate(const std::string& label, const std::string& url) = 0;
  virtual Status eval_script(const std::string& label, const std::string& script) = 0;
  // URL of the built-in page with this name (the bootstrap page is "index.html").
  virtual std::string builtin_page_url(const std::string& name) = 0;

  // Read-only window queries and the window operations a page may ask for its own window.
  virtual Result<std::string> window_title(const std::string& label) = 0;
  // "light" or "dark"; nothing when the platform does not say.
  virtual Result<std::optional<std::string>> window_theme(const std::string& label) = 0;
  virtual Result<WindowState> window_state(const std::string& label) = 0;
  virtual Result<PhysicalSize> window_size(const std::string& label) = 0;  // outer size
  virtual Status toggle_maximize(const std::string& label) = 0;
  // Moves the window with the pointer while the primary button is held (called from a press).
  virtual Status start_dragging(const std::string& label) = 0;
  // The window's web view: its area inside the window, and its developer tools shown or hidden; `detached`:
  // shown in an ordinary window of their own rather than inside the window.
  virtual Result<PhysicalRect> webview_bounds(const std::string& label) = 0;
  virtual Status toggle_devtools(const std::string& label, bool detached) = 0;

  // Displays and pointer.
  virtual Result<std::vector<Display>> displays() = 0;
  virtual Result<std::optional<Display>> primary_display() = 0;
  // What the platform calls each display (its model), in the order of displays(); may be empty texts.
  virtual std::vector<std::string> display_names() = 0;
  // Where the pointer is. A platform without a global pointer (Wayland) answers where it last saw it over one
  // of the shell's windows, and kPointerNowhere while it is over none of them.
  virtual Result<PhysicalPoint> pointer_position() = 0;
  // Whether a pointer button is held down anywhere on the desktop; an error where the platform cannot tell.
  virtual Result<bool> pointer_pressed() { return fail("the pointer's buttons are unknown here"); }

  // Events, any thread. "Every window" is the windows that exist when the event is sent; one for a label that
  // no window has is dropped. A window's page gets its events only once it has announced itself (page_ready):
  // until then, and from each navigation, load or reload of its top document until the new one announces
  // itself, they are held for it in the order sent.
  virtual Status emit_all(const std::string& event, const json& payload) = 0;
  virtual Status emit_to(const std::string& label, const std::string& event, const json& payload) = 0;
  // Main thread: the top document of the window `label` announced itself; its scripts have run and added
  // their listeners, so what was held for it goes out now. An announcement that can only have come from a
  // document on its way out (the window is navigating) does not count.
  virtual void page_ready(const std::string& label) = 0;

  // Threads, any thread. post_main runs the task on the main thread soon, in posting order; run_async on a
  // worker thread of a small pool.
  virtual void post_main(std::function<void()> task) = 0;
  virtual bool is_main_thread() = 0;
  virtual void run_async(std::function<void()> task) = 0;

  // Timers, any thread; the tasks run on the main thread. An id is never 0 and never reused within a run.
  using TimerId = uint64_t;
  // Runs the task once, no sooner than `delay` from now.
  virtual TimerId run_after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
  // Runs the task every `period` (at least 1 ms), the first time one period from now, until cancelled. A late
  // run is not made up for: the next one is due a period after it.
  virtual TimerId run_every(std::chrono::milliseconds period, std::function<void()> task) = 0;
  // After this returns the timer starts no further run; unknown and finished ids are ignored.
  virtual void cancel_timer(TimerId id) = 0;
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

  // Deep links: the handler gets each batch of opened URLs as the JSON text of an array of strings. Batches
  // that came before there was a handler (the link that started the application) go to it when it is set, in
  // the order they came, each once.
  virtual void set_deep_link_handler(std::function<void(const std::string& urls_json)> handler) = 0;

  // Opens a URL with the system's default handler without waiting for it.
  virtual Status open_url(const std::string& url) = 0;
  // Shows an existing file or folder selected in the system's file manager, without waiting for it.
  virtual Status reveal_path(const std::filesystem::path& path) = 0;

  virtual void set_accessory_policy() = 0;

  // Starting with the user's session: whether the platform starts the shell at login, and switching that.
  // Nothing is switched on unless asked; a platform without it says so.
  virtual Result<bool> start_at_login() {
    return fail("starting at login is not available on this platform");
  }
  virtual Status set_start_at_login(bool) {
    return fail("starting at login is not available on this platform");
  }

  // Per-user application data directory (already joined with the application identifier).
  virtual Result<std::filesystem::path> data_dir() = 0;
  // The user's directories; the App* ones are joined with the application identifier.
  virtual Result<std::filesystem::path> user_directory(UserDirectory directory) = 0;

  // What the platform is: its toolkit and web engine versions as one text, the kind of package the
  // application runs from (nothing when it is not packaged), and whether it can show several windows.
  virtual std::string host_version() = 0;
  virtual std::optional<std::string> bundle_type() = 0;
  virtual bool supports_multiple_windows() = 0;
  // A built-in asset by path, decompressed; nothing when there is none.
  virtual std::optional<std::string> embedded_asset(const std::string& path) = 0;

  // The host's own checks of what the seam does not show (window levels, input shapes, the executable's
  // libraries), run by the self-check while its stage windows are open: `labels` holds one per display, in
  // the order of displays(). Main thread.
  virtual std::vector<CheckResult> platform_checks(const std::vector<std::string>& labels) {
    (void)labels;
    return {};
  }
};

}  // namespace wispkins
