#pragma once
// An in-memory host: scripted displays and pointer, a record of every window call and every event, and a
// queue of posted tasks that a test drains explicitly. Events and deep links go through the same shared parts
// as on the real hosts, so what a page would receive follows their rules.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/common/deep_links.h"
#include "host/common/event_queue.h"
#include "host/host.h"

namespace wispkins::test {

struct SentEvent {
  std::string target;  // a label, or "*" for every window
  std::string name;
  json payload;
  bool operator==(const SentEvent&) const = default;
};

struct FakeWindow {
  StageWindowSettings settings;
  std::string url;
  int32_t x = 0, y = 0;
  uint32_t w = 0, h = 0;
  bool always_on_top = false;
  bool all_workspaces = false;
  std::optional<bool> ignoring;             // unset until the shell sets it
  std::optional<InputRegion> input_region;  // the latest one the shell gave; unset until then
  bool idle = false;                        // the rendering path; windows start not idle
  bool visible = true;                      // hidden only when the shell hides it
  double scale = 1.0;
  bool position_fails = false;
  bool scale_fails = false;
  bool eval_fails = false;
  std::vector<std::string> scripts;
  std::string title = "Wispkins";
  WindowState state;     // always_on_top follows the shell's calls
  PhysicalRect webview;  // the web view's area in the window; a zero size means the window's size
  bool maximized = false;
  bool devtools_open = false;
  int drags_started = 0;
};

class FakeHost : public Host {
 public:
  // Scripted environment.
  std::vector<Display> display_list;
  std::vector<std::string> display_name_list;  // in the order of display_list
  bool displays_fail = false;
  std::optional<Display> primary;  // nothing: no known primary
  bool primary_fails = false;
  std::optional<PhysicalPoint> pointer;                 // nothing: unavailable
  std::optional<bool> pressed;                          // a button held down; nothing: unknown
  std::optional<std::filesystem::path> data_directory;  // nothing: "unknown path"
  std::map<std::string, std::string> assets;
  std::map<std::string, std::string> create_failures;  // label -> error text of create_stage_window
  bool tray_fails = false;
  std::map<std::string, std::string> shortcut_refusals;  // canonical shortcut -> error of register
  std::optional<std::string> open_url_error;
  std::optional<std::string> theme;                                 // nothing: the platform does not say
  std::map<UserDirectory, std::filesystem::path> user_directories;  // missing: "unknown path"
  std::optional<std::string> bundle;                                // nothing: not packaged
  bool multiple_windows = true;
  bool input_regions = false;                   // whether the host offers input regions
  std::optional<std::string> unsupported;       // error text of the window facilities a platform cannot do
  std::optional<std::string> login_item_error;  // the error of start_at_login and set_start_at_login

  // What the shell did.
  std::map<std::string, FakeWindow> windows;
  std::vector<std::string> calls;   // "op label args" in order, for window operations
  std::vector<std::string> closed;  // labels closed by the shell
  std::optional<TraySettings> tray;
  std::function<void(const TrayEvent&)> tray_handler;
  std::function<void(const std::string&)> menu_handler;
  std::map<std::string, std::function<void(ShortcutState)>> shortcuts;
  std::function<void(const std::string&)> deep_link_handler;
  std::vector<std::string> opened_urls;
  std::vector<std::filesystem::path> revealed_paths;
  bool accessory = false;
  bool login_item = false;  // the shell starts with the session
  std::optional<int> exit_status;
  // Window, display and pointer calls made off the thread that built this host (the "main" thread).
  std::atomic<int> off_main_thread_calls{0};
  // Called at the start of every close_window, before the window goes away.
  std::function<void(const std::string&)> on_close_window;
  HostCallbacks callbacks;

  // Thread-safe records.
  std::vector<SentEvent> sent() const;
  void clear_sent();
  std::vector<SentEvent> sent_named(const std::string& name) const;
  // Runs queued main-thread and worker tasks until none is left; returns how many ran.
  int drain();
  // Blocks until a task is queued or the timeout passes, then drains; for tests with real threads.
  int drain_for(std::chrono::milliseconds timeout);

  // Virtual clock: it starts at zero and moves only when a test advances it, so no test waits for a timer.
  std::chrono::milliseconds now() const;
  // Moves the clock on by `by`, running on the calling thread every timer that falls due meanwhile, in order
  // of due time (ties in order of creation), with the clock at each one's due time; returns how many ran.
  // Tasks the timers post stay queued for drain().
  int advance(std::chrono::milliseconds by);
  // Timers that have not finished and are not cancelled.
  size_t pending_timers() const;

  // Places a window as the shell would find it already open; its page has not announced itself yet.
  FakeWindow& add_window(const std::string& label);

  // What pages receive. Every event sent is recorded at once (sent()), and goes through the hosts' shared
  // queue: held for a window until its page announces itself (page_ready, as the page's script does), handed
  // over when the main loop wakes (deliver_events()). The queue hears of a window's loads through
  // page_loads(), as a host reports them from its platform; navigate() tells it itself.
  common::EventQueue& page_loads() { return events_; }
  void deliver_events();
  int event_wakeups() const;  // how often the queue asked for the main loop
  std::vector<std::string> delivery_scripts(const std::string& label) const;  // as evaluated, in order
  std::vector<SentEvent> delivered(const std::string& label) const;           // decoded from those scripts
  // A batch of deep links as the platform opens them: to the shell's handler, or kept until it sets one.
  void open_deep_links(const std::string& urls_json);

  int run(HostCallbacks cb) override;
  Status create_stage_window(const StageWindowSettings& settings) override;
  bool has_window(const std::string& label) override;
  std::vector<std::string> window_labels() override;
  Status move_window(const std::string& label, int32_t x, int32_t y) override;
  Status resize_window(const std::string& label, uint32_t w, uint32_t h) override;
  Status set_always_on_top(const std::string& label, bool on) override;
  Status set_visible_on_all_workspaces(const std::string& label, bool on) override;
  Status set_ignore_cursor_events(const std::string& label, bool ignore) override;
  bool has_input_regions() override;
  Status set_input_region(const std::string& label, const InputRegion& region) override;
  Status set_window_idle(const std::string& label, bool idle) override;
  Status set_window_visible(const std::string& label, bool visible) override;
  Status close_window(const std::string& label) override;
  Result<double> scale_factor(const std::string& label) override;
  Result<PhysicalPoint> outer_position(const std::string& label) override;
  Result<std::optional<Display>> current_display(const std::string& label) override;
  Status navigate(const std::string& label, const std::string& url) override;
  Status eval_script(const std::string& label, const std::string& script) override;
  std::string builtin_page_url(const std::string& name) override;
  Result<std::string> window_title(const std::string& label) override;
  Result<std::optional<std::string>> window_theme(const std::string& label) override;
  Result<WindowState> window_state(const std::string& label) override;
  Result<PhysicalSize> window_size(const std::string& label) override;
  Status toggle_maximize(const std::string& label) override;
  Status start_dragging(const std::string& label) override;
  Result<PhysicalRect> webview_bounds(const std::string& label) override;
  Status toggle_devtools(const std::string& label, bool detached) override;
  Result<std::vector<Display>> displays() override;
  Result<std::optional<Display>> primary_display() override;
  std::vector<std::string> display_names() override;
  Result<PhysicalPoint> pointer_position() override;
  Result<bool> pointer_pressed() override;
  Status emit_all(const std::string& event, const json& payload) override;
  Status emit_to(const std::string& label, const std::string& event, const json& payload) override;
  void page_ready(const std::string& label) override;
  void post_main(std::function<void()> task) override;
  bool is_main_thread() override;
  void run_async(std::function<void()> task) override;
  TimerId run_after(std::chrono::milliseconds delay, std::function<void()> task) override;
  TimerId run_every(std::chrono::milliseconds period, std::function<void()> task) override;
  void cancel_timer(TimerId id) override;
  void request_exit(int status) override;
  Status create_tray(const TraySettings& settings, std::function<void(const TrayEvent&)> on_tray,
                     std::function<void(const std::string&)> on_menu) override;
  Result<std::string> parse_shortcut(const std::string& accelerator) override;
  Status register_shortcut(const std::string& shortcut, std::function<void(ShortcutState)> handler) override;
  Status unregister_shortcut(const std::string& shortcut) override;
  void set_deep_link_handler(std::function<void(const std::string&)> handler) override;
  Status open_url(const std::string& url) override;
  Status reveal_path(const std::filesystem::path& path) override;
  void set_accessory_policy() override;
  Result<bool> start_at_login() override;
  Status set_start_at_login(bool on) override;
  Result<std::filesystem::path> data_dir() override;
  Result<std::filesystem::path> user_directory(UserDirectory directory) override;
  std::string host_version() override;
  std::optional<std::string> bundle_type() override;
  bool supports_multiple_windows() override;
  std::optional<std::string> embedded_asset(const std::string& path) override;

  std::optional<int> exit_requested() const;

 private:
  Result<FakeWindow*> window(const std::string& label);
  void note_thread();

  common::EventQueue::Hooks event_hooks();

  mutable std::mutex mutex_;
  std::condition_variable tasks_changed_;
  std::vector<SentEvent> sent_;
  std::map<std::string, std::vector<std::string>> delivery_scripts_;  // by window label
  std::atomic<int> event_wakeups_{0};
  common::EventQueue events_{event_hooks()};
  common::DeepLinkBuffer deep_links_;
  std::deque<std::function<void()>> tasks_;
  std::optional<int> exit_requested_;
  struct Timer {
    std::chrono::milliseconds due;
    std::chrono::milliseconds period;  // zero for a one-shot timer
    std::shared_ptr<std::function<void()>> task;
  };
  TimerId add_timer(std::chrono::milliseconds due, std::chrono::milliseconds period,
                    std::function<void()> task);
  std::chrono::milliseconds now_{0};
  std::map<TimerId, Timer> timers_;
  TimerId last_timer_ = 0;
  std::thread::id main_thread_ = std::this_thread::get_id();
};

}  // namespace wispkins::test
