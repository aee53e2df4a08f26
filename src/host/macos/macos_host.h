/*
 * Declares the macOS implementation of Host as overrides over one owned Impl, which holds the
 * windows, timers, status item, hot keys and waiting events. Callers name a window by its label,
 * and operations that can fail answer with a Status or Result to be checked. Impl is only declared
 * here and defined in host_impl.h, so code that includes this header needs no Objective-C. The
 * Objective-C classes reach the same state through impl(), which makes the host's lifetime the
 * limit for all of it.
 */
#pragma once
// The macOS host: borderless non-activating panels with WKWebView, a status item, Carbon hot keys and the
// application delegate's URL opening. Every operation is a thin translation between the seam's labels,
// physical pixels and JSON and AppKit's objects. This header is plain C++; the AppKit side is in the .mm
// files.
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"

namespace wispkins::macos {

class MacHost final : public Host {
 public:
  explicit MacHost(HostIdentity identity);
  // Must be defined where Impl is a complete type, because destroying the unique_ptr deletes it; a
  // default written in this header would not compile for plain C++ callers.
  ~MacHost() override;
  // Impl keeps a plain pointer back to its host, so a second host sharing or taking over that
  // state would leave the pointer wrong.
  MacHost(const MacHost&) = delete;
  MacHost& operator=(const MacHost&) = delete;

  int run(HostCallbacks callbacks) override;

  Status create_stage_window(const StageWindowSettings& settings) override;
  bool has_window(const std::string& label) override;
  std::vector<std::string> window_labels() override;
  // The position is signed, since a display left of or above the main one has negative
  // coordinates; the size in resize_window() cannot be negative.
  Status move_window(const std::string& label, int32_t x, int32_t y) override;
  Status resize_window(const std::string& label, uint32_t w, uint32_t h) override;
  Status set_always_on_top(const std::string& label, bool on) override;
  Status set_visible_on_all_workspaces(const std::string& label, bool on) override;
  Status set_ignore_cursor_events(const std::string& label, bool ignore) override;
  Status set_window_visible(const std::string& label, bool visible) override;
  Status close_window(const std::string& label) override;
  Result<double> scale_factor(const std::string& label) override;
  Result<PhysicalPoint> outer_position(const std::string& label) override;
  // Two layers of answer: an error means the question failed, while a success holding an empty
  // optional means there is no display to name. Check the Result before the optional.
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
  // An event sent before the window's page listens waits in Impl::events.
  Status emit_to(const std::string& label, const std::string& event, const json& payload) override;
  void page_ready(const std::string& label) override;

  // std::function needs a copyable callable, so a task cannot capture a unique_ptr by move; share
  // the object instead.
  void post_main(std::function<void()> task) override;
  bool is_main_thread() override;
  void run_async(std::function<void()> task) override;
  TimerId run_after(std::chrono::milliseconds delay, std::function<void()> task) override;
  TimerId run_every(std::chrono::milliseconds period, std::function<void()> task) override;
  // A timer run looks its id up in Impl::timers and does nothing when it is gone, so a run already
  // queued when the timer is cancelled has no effect.
  void cancel_timer(TimerId id) override;
  void request_exit(int status) override;

  Status create_tray(const TraySettings& settings, std::function<void(const TrayEvent&)> on_tray,
                     std::function<void(const std::string& menu_id)> on_menu) override;

  Result<std::string> parse_shortcut(const std::string& accelerator) override;
  // The handler is told of the release as well as the press, so one that should act once per
  // stroke has to look at the state.
  Status register_shortcut(const std::string& shortcut, std::function<void(ShortcutState)> handler) override;
  Status unregister_shortcut(const std::string& shortcut) override;

  void set_deep_link_handler(std::function<void(const std::string& urls_json)> handler) override;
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
  std::vector<CheckResult> platform_checks(const std::vector<std::string>& labels) override;  // self_check.mm

  // AppKit glue (the .mm files); public so the Objective-C classes can reach it.
  struct Impl;
  // A reference into the host, valid only while the host lives; the caller does not own it.
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace wispkins::macos
