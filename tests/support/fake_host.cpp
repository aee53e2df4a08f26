/*
 * Implements the host interface in memory, so that tests can drive the core without a window
 * system and then look at what it did. Windows are plain records, and many requests are also
 * logged as text in calls, while tasks and timers wait until a test drains the queue or advances
 * the clock. Emitted events are recorded as sent and also go through the event queue, whose hooks
 * keep the resulting scripts instead of running them. One mutex guards the tasks, timers, clock,
 * sent events, scripts and exit status, and it is released before tasks run or the event queue is
 * called.
 */
#include "support/fake_host.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/bridge/protocol.h"
#include "host/common/accelerator.h"

namespace wispkins::test {

// Returns a copy made under the lock, so a test can walk it while other threads go on emitting.
std::vector<SentEvent> FakeHost::sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

void FakeHost::clear_sent() {
  std::lock_guard lock(mutex_);
  sent_.clear();
}

std::vector<SentEvent> FakeHost::sent_named(const std::string& name) const {
  std::vector<SentEvent> out;
  for (auto& e : sent()) {
    if (e.name == name) out.push_back(e);
  }
  return out;
}

// Runs tasks until the queue is empty and returns how many ran. Tasks posted by a running task are
// included: one task that posts a second gives 2. A task that posts itself again each time would
// keep this from returning.
int FakeHost::drain() {
  int ran = 0;
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) return ran;
      // The task leaves the queue before it runs, and runs outside the lock, so it may call
      // post_main or drain itself.
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
    ++ran;
  }
}

// Waits until at least one task is queued or the timeout passes, for work posted from another
// thread. Tasks already queued end the wait at once. The inner scope releases the lock because
// drain takes it again.
int FakeHost::drain_for(std::chrono::milliseconds timeout) {
  {
    std::unique_lock lock(mutex_);
    tasks_changed_.wait_for(lock, timeout, [&] { return !tasks_.empty(); });
  }
  return drain();
}

std::chrono::milliseconds FakeHost::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

// Moves the fake clock forward and runs each timer that falls due, in order of due time. With a 10
// ms repeating timer and a one-shot at 15, advance(30) from 0 runs tasks at 10, 15, 20 and 30 and
// returns 4. Posted tasks are not run here; they need drain.
int FakeHost::advance(std::chrono::milliseconds by) {
  std::chrono::milliseconds until;
  {
    std::lock_guard lock(mutex_);
    // The end is fixed before any task runs. A timer that a task adds during the advance still
    // runs in it if it is due by then.
    until = now_ + by;
  }
  int ran = 0;
  for (;;) {
    std::shared_ptr<std::function<void()>> task;
    {
      std::lock_guard lock(mutex_);
      // Searched afresh on each round because the last task may have added or cancelled timers.
      // The strict comparison keeps the first one met when two are due together.
      auto next = timers_.end();
      for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->second.due <= until && (next == timers_.end() || it->second.due < next->second.due))
          next = it;
      }
      if (next == timers_.end()) {
        now_ = until;
        return ran;
      }
      // The clock shows the timer's own due time while its task runs, so a delay started inside
      // the task counts from there and not from the end of the advance.
      now_ = next->second.due;
      // Sharing ownership keeps the function alive while it runs, even though a one-shot is erased
      // below and a repeating task may cancel itself.
      task = next->second.task;
      // Rescheduled before the task runs, so that cancel_timer called from the task removes the
      // next run too. Adding to the old due time keeps the beat regular.
      if (next->second.period.count() > 0) {
        next->second.due += next->second.period;
      } else {
        timers_.erase(next);
      }
    }
    (*task)();
    ++ran;
  }
}

size_t FakeHost::pending_timers() const {
  std::lock_guard lock(mutex_);
  return timers_.size();
}

// A period of zero marks a one-shot timer. Due times count from the fake clock, so nothing fires
// until advance is called.
Host::TimerId FakeHost::add_timer(std::chrono::milliseconds due, std::chrono::milliseconds period,
                                  std::function<void()> task) {
  std::lock_guard lock(mutex_);
  const TimerId id = ++last_timer_;
  timers_.emplace(id, Timer{now_ + due, period, std::make_shared<std::function<void()>>(std::move(task))});
  return id;
}

// A negative delay counts as zero. Such a timer still waits for a call of advance, and advance(0)
// is enough.
Host::TimerId FakeHost::run_after(std::chrono::milliseconds delay, std::function<void()> task) {
  return add_timer(std::max(delay, std::chrono::milliseconds(0)), std::chrono::milliseconds(0),
                   std::move(task));
}

// The period is raised to at least 1 ms, since advance would take zero or less for a one-shot. The
// first run comes after one full period.
Host::TimerId FakeHost::run_every(std::chrono::milliseconds period, std::function<void()> task) {
  const auto every = std::max(period, std::chrono::milliseconds(1));
  return add_timer(every, every, std::move(task));
}

void FakeHost::cancel_timer(TimerId id) {
  std::lock_guard lock(mutex_);
  timers_.erase(id);
}

std::optional<int> FakeHost::exit_requested() const {
  std::lock_guard lock(mutex_);
  return exit_requested_;
}

// An existing label gets its present record back rather than a new one. The label is also made
// known to the event queue.
FakeWindow& FakeHost::add_window(const std::string& label) {
  FakeWindow& w = windows[label];
  w.settings.label = label;
  events_.add_window(label);
  return w;
}

common::EventQueue::Hooks FakeHost::event_hooks() {
  common::EventQueue::Hooks hooks;
  // A wake-up is only counted. Delivery happens when a test calls deliver_events, or when a window
  // is closed or navigated.
  hooks.wake = [this] { ++event_wakeups_; };
  // The bridge's script as the shell hands it over, or the core's own when no shell ran.
  hooks.script = [this](const std::vector<PageEvent>& batch, const std::string& label) {
    // The callback is looked up for each batch, so callbacks installed later by run are used
    // although the hooks were made before.
    return callbacks.bridge.delivery_script ? callbacks.bridge.delivery_script(batch, label)
                                            : delivery_script(batch, label);
  };
  hooks.evaluate = [this](const std::string& label, const std::string& script) {
    std::lock_guard lock(mutex_);
    delivery_scripts_[label].push_back(script);
  };
  return hooks;
}

void FakeHost::deliver_events() {
  events_.deliver();
}

int FakeHost::event_wakeups() const {
  return event_wakeups_.load();
}

std::vector<std::string> FakeHost::delivery_scripts(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = delivery_scripts_.find(label);
  return it == delivery_scripts_.end() ? std::vector<std::string>{} : it->second;
}

// Undoes the two layers of JSON in each recorded script. A call ending in ("[\"cursor\",[1,2]]")
// is first parsed as a string literal, giving ["cursor",[1,2]], and that text is parsed again into
// the event cursor with payload [1,2].
std::vector<SentEvent> FakeHost::delivered(const std::string& label) const {
  // Each script calls the page-side dispatcher with one string literal: the batch's JSON text, name and
  // payload in turn.
  std::vector<SentEvent> out;
  for (const std::string& script : delivery_scripts(label)) {
    const std::size_t open = script.find("(\"");
    // Searching from the end finds the bracket that closes the call even when a payload contains
    // brackets of its own.
    const std::size_t close = script.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close <= open) {
      ADD_FAILURE() << "not a delivery script: " << script;
      continue;
    }
    const json batch = json::parse(json::parse(script.substr(open + 1, close - open - 1)).get<std::string>());
    for (std::size_t i = 0; i + 1 < batch.size(); i += 2)
      out.push_back({label, batch[i].get<std::string>(), batch[i + 1]});
  }
  return out;
}

void FakeHost::open_deep_links(const std::string& urls_json) {
  deep_links_.arrive(urls_json);
}

// Calls from other threads are counted, not refused, so a test can check the count after the run.
void FakeHost::note_thread() {
  if (!is_main_thread()) ++off_main_thread_calls;
}

// The shared lookup for methods that act on one window. It also notes the thread, so callers that
// go through it need not do so themselves.
Result<FakeWindow*> FakeHost::window(const std::string& label) {
  note_thread();
  auto it = windows.find(label);
  if (it == windows.end()) return fail("window not found");
  return &it->second;
}

// Does not loop as a real host would: it runs startup, drains the queue once and returns the
// requested exit status, or 0 if there was none. A failed startup returns 1 and leaves queued
// tasks unrun. Tests drive whatever follows through callbacks, drain and advance.
int FakeHost::run(HostCallbacks cb) {
  callbacks = std::move(cb);
  if (callbacks.startup) {
    auto started = callbacks.startup();
    if (!started) return 1;
  }
  drain();
  return exit_requested().value_or(0);
}

Status FakeHost::create_stage_window(const StageWindowSettings& settings) {
  note_thread();
  calls.push_back("create " + settings.label);
  // A failure set up by the test comes before the duplicate check, and neither failure changes any
  // window. The attempt is in calls either way.
  if (auto it = create_failures.find(settings.label); it != create_failures.end()) return fail(it->second);
  if (windows.contains(settings.label))
    return fail("a window with label `" + settings.label + "` already exists");
  FakeWindow& w = add_window(settings.label);
  w.settings = settings;
  w.url = settings.url;
  w.idle = settings.idle;
  w.visible = settings.visible;
  w.always_on_top = settings.always_on_top;
  return {};
}

bool FakeHost::has_window(const std::string& label) {
  note_thread();
  return windows.contains(label);
}

std::vector<std::string> FakeHost::window_labels() {
  note_thread();
  std::vector<std::string> labels;
  for (auto& [label, w] : windows) labels.push_back(label);
  return labels;
}

Status FakeHost::move_window(const std::string& label, int32_t x, int32_t y) {
  // Logged before the lookup, as in the other setters, so calls also shows requests for windows
  // that do not exist.
  calls.push_back("move " + label + " " + std::to_string(x) + "," + std::to_string(y));
  auto w = window(label);
  if (!w) return fail(w.error());
  (*w)->x = x;
  (*w)->y = y;
  return {};
}

Status FakeHost::resize_window(const std::string& label, uint32_t width, uint32_t height) {
  calls.push_back("resize " + label + " " + std::to_string(width) + "x" + std::to_string(height));
  auto w = window(label);
  if (!w) return fail(w.error());
  (*w)->w = width;
  (*w)->h = height;
  return {};
}

Status FakeHost::set_always_on_top(const std::string& label, bool on) {
  calls.push_back("top " + label + " " + (on ? "on" : "off"));
  auto w = window(label);
  if (!w) return fail(w.error());
  (*w)->always_on_top = on;
  return {};
}

Status FakeHost::set_visible_on_all_workspaces(const std::string& label, bool on) {
  calls.push_back("workspaces " + label + " " + (on ? "on" : "off"));
  auto w = window(label);
  if (!w) return fail(w.error());
  (*w)->all_workspaces = on;
  return {};
}

Status FakeHost::set_ignore_cursor_events(const std::string& label, bool ignore) {
  calls.push_back("ignore " + label + " " + (ignore ? "on" : "off"));
  auto w = window(label);
  if (!w) return fail(w.error());
  (*w)->ignoring = ignore;
  return {};
}

bool FakeHost::has_input_regions() {
  return input_regions;
}

Status FakeHost::set_input_region(const std::string& label, const InputRegion& region) {
  // Without support for input regions the base class answers, and nothing is logged or stored.
  if (!input_regions) return Host::set_input_region(label, region);
  // The log entry lists the rectangles as x,y+WxH, for example "region main 0,0+100x50".
  std::string text = "region " + label;
  if (region.whole) text += " whole";
  for (const PhysicalRect& r : region.rects) {
    text += " " + std::to_string(r.x) + "," + std::to_string(r.y) + "+" + std::to_string(r.w) + "x" +
            std::to_string(r.h);
  }
  calls.push_back(text);
  auto w = window(label);
  if (!w) return fail(w.error());
  (*w)->input_region = region;
  return {};
}

Status FakeHost::set_window_idle(const std::string& label, bool idle) {
  calls.push_back("idle " + label + " " + (idle ? "on" : "off"));
  auto w = window(label);
  if (!w) return fail(w.error());
  (*w)->idle = idle;
  return {};
}

Status FakeHost::set_window_visible(const std::string& label, bool visible) {
  note_thread();
  calls.push_back("visible " + label + " " + (visible ? "on" : "off"));
  auto w = window(label);
  if (!w) return fail(w.error());
  (*w)->visible = visible;
  return {};
}

Status FakeHost::close_window(const std::string& label) {
  note_thread();
  // The hook runs while the window is still in the map, so a test can look at the state just
  // before the close.
  if (on_close_window) on_close_window(label);
  calls.push_back("close " + label);
  // A missing window stops here: the attempt is in calls, but closed lists only windows that were
  // really removed.
  if (windows.erase(label) == 0) return fail("window not found");
  events_.deliver();  // what was sent before the close still reaches a page that listens
  events_.remove_window(label);
  closed.push_back(label);
  return {};
}

Result<double> FakeHost::scale_factor(const std::string& label) {
  auto w = window(label);
  if (!w) return fail(w.error());
  if ((*w)->scale_fails) return fail("scale factor unavailable");
  return (*w)->scale;
}

Result<PhysicalPoint> FakeHost::outer_position(const std::string& label) {
  auto w = window(label);
  if (!w) return fail(w.error());
  if ((*w)->position_fails) return fail("position unavailable");
  return PhysicalPoint{(*w)->x, (*w)->y};
}

// The window's top left corner decides, and the first matching display in the list wins. A
// position outside every display is a success with an empty value, not an error.
Result<std::optional<Display>> FakeHost::current_display(const std::string& label) {
  auto w = window(label);
  if (!w) return fail(w.error());
  for (auto& d : display_list) {
    // The far edges are exclusive: a display at 0 with width 1920 holds x from 0 to 1919, and 1920
    // belongs to its neighbour. The casts keep the sums signed for displays at negative
    // coordinates, where x -1920 and width 1920 end at 0.
    if ((*w)->x >= d.x && (*w)->x < d.x + static_cast<int32_t>(d.w) && (*w)->y >= d.y &&
        (*w)->y < d.y + static_cast<int32_t>(d.h)) {
      return std::optional<Display>(d);
    }
  }
  return std::optional<Display>();
}

Status FakeHost::navigate(const std::string& label, const std::string& url) {
  calls.push_back("navigate " + label + " " + url);
  auto w = window(label);
  if (!w) return fail(w.error());
  (*w)->url = url;
  events_.deliver();  // as the hosts do: what was sent before belongs to the old page
  events_.navigation_requested(label);
  return {};
}

Status FakeHost::eval_script(const std::string& label, const std::string& script) {
  // Every attempt is in calls, while the window's scripts hold only those that succeeded.
  calls.push_back("eval " + label + " " + script);
  auto w = window(label);
  if (!w) return fail(w.error());
  if ((*w)->eval_fails) return fail("script failed");
  (*w)->scripts.push_back(script);
  return {};
}

std::string FakeHost::builtin_page_url(const std::string& name) {
  return "builtin://app/" + name;
}

Result<std::string> FakeHost::window_title(const std::string& label) {
  auto w = window(label);
  if (!w) return fail(w.error());
  return (*w)->title;
}

// There is one theme for the whole host; the label only has to name an existing window.
Result<std::optional<std::string>> FakeHost::window_theme(const std::string& label) {
  auto w = window(label);
  if (!w) return fail(w.error());
  return theme;
}

Result<WindowState> FakeHost::window_state(const std::string& label) {
  auto w = window(label);
  if (!w) return fail(w.error());
  // These three fields are overwritten from the window record, so that changes made through the
  // setters show up. A value a test puts for them in state itself has no effect.
  WindowState state = (*w)->state;
  state.always_on_top = (*w)->always_on_top;
  state.visible = (*w)->visible;
  state.maximized = (*w)->maximized;
  return state;
}

Result<PhysicalSize> FakeHost::window_size(const std::string& label) {
  auto w = window(label);
  if (!w) return fail(w.error());
  return PhysicalSize{(*w)->w, (*w)->h};
}

Status FakeHost::toggle_maximize(const std::string& label) {
  calls.push_back("maximize " + label);
  // An unsupported host answers before the window is looked up, so this error also wins for an
  // unknown label.
  if (unsupported) return fail(*unsupported);
  auto w = window(label);
  if (!w) return fail(w.error());
  (*w)->maximized = !(*w)->maximized;
  return {};
}

Status FakeHost::start_dragging(const std::string& label) {
  calls.push_back("drag " + label);
  if (unsupported) return fail(*unsupported);
  auto w = window(label);
  if (!w) return fail(w.error());
  ++(*w)->drags_started;
  return {};
}

Result<PhysicalRect> FakeHost::webview_bounds(const std::string& label) {
  auto w = window(label);
  if (!w) return fail(w.error());
  const PhysicalRect& view = (*w)->webview;
  // A view of size 0 by 0 stands for one that fills the window, at its origin and with its current
  // size.
  if (view.w == 0 && view.h == 0) return PhysicalRect{0, 0, (*w)->w, (*w)->h};
  return view;
}

Status FakeHost::toggle_devtools(const std::string& label, bool detached) {
  calls.push_back("devtools " + label + (detached ? " detached" : ""));
  if (unsupported) return fail(*unsupported);
  auto w = window(label);
  if (!w) return fail(w.error());
  (*w)->devtools_open = !(*w)->devtools_open;
  return {};
}

std::vector<std::string> FakeHost::display_names() {
  return display_name_list;
}

Result<std::vector<Display>> FakeHost::displays() {
  note_thread();
  if (displays_fail) return fail("displays unavailable");
  return display_list;
}

// An empty primary is a success that says there is none; primary_fails is the separate case of a
// failed query.
Result<std::optional<Display>> FakeHost::primary_display() {
  note_thread();
  if (primary_fails) return fail("primary unavailable");
  return primary;
}

Result<PhysicalPoint> FakeHost::pointer_position() {
  note_thread();
  if (!pointer) return fail("pointer unavailable");
  return *pointer;
}

Result<bool> FakeHost::pointer_pressed() {
  note_thread();
  if (!pressed) return fail("buttons unknown");
  return *pressed;
}

// Recorded once under the label "*", not once per window. The lock is released before the event
// queue is called, because the evaluate hook takes the same lock.
Status FakeHost::emit_all(const std::string& event, const json& payload) {
  {
    std::lock_guard lock(mutex_);
    sent_.push_back({"*", event, payload});
  }
  return events_.emit_all(event, payload);
}

Status FakeHost::emit_to(const std::string& label, const std::string& event, const json& payload) {
  {
    std::lock_guard lock(mutex_);
    sent_.push_back({label, event, payload});
  }
  return events_.emit_to(label, event, payload);
}

void FakeHost::page_ready(const std::string& label) {
  events_.page_ready(label);
}

void FakeHost::post_main(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  // Wakes a test thread waiting in drain_for.
  tasks_changed_.notify_all();
}

bool FakeHost::is_main_thread() {
  return std::this_thread::get_id() == main_thread_;
}

// Background work joins the main queue, so it runs in posting order on the thread that drains and
// tests stay repeatable.
void FakeHost::run_async(std::function<void()> task) {
  post_main(std::move(task));
}

void FakeHost::request_exit(int status) {
  std::lock_guard lock(mutex_);
  // The first request wins; later ones do not change the status.
  if (!exit_requested_) exit_requested_ = status;
}

Status FakeHost::create_tray(const TraySettings& settings, std::function<void(const TrayEvent&)> on_tray,
                             std::function<void(const std::string&)> on_menu) {
  // On failure the earlier tray settings and handlers stay as they were. On success the handlers
  // are kept so that tests can play the user's clicks.
  if (tray_fails) return fail("tray unavailable");
  tray = settings;
  tray_handler = std::move(on_tray);
  menu_handler = std::move(on_menu);
  return {};
}

Result<std::string> FakeHost::parse_shortcut(const std::string& accelerator) {
  // The language every host parses, on a keyboard that has every key it names.
  static constexpr AcceleratorPlatform kEveryKey{
      kModifierControl, [](const AcceleratorKey&) -> Result<PlatformKey> { return PlatformKey{}; }};
  auto parsed = parse_accelerator(accelerator, kEveryKey);
  if (!parsed) return fail(parsed.error());
  return parsed->canonical();
}

// Shortcuts are compared as exact text, so both this and unregister_shortcut need the canonical
// form that parse_shortcut returns. A refusal set up by the test comes before the duplicate check.
Status FakeHost::register_shortcut(const std::string& shortcut, std::function<void(ShortcutState)> handler) {
  calls.push_back("register " + shortcut);
  if (auto it = shortcut_refusals.find(shortcut); it != shortcut_refusals.end()) return fail(it->second);
  if (shortcuts.contains(shortcut)) return fail("already registered");
  shortcuts[shortcut] = std::move(handler);
  return {};
}

Status FakeHost::unregister_shortcut(const std::string& shortcut) {
  calls.push_back("unregister " + shortcut);
  if (shortcuts.erase(shortcut) == 0) return fail("not registered");
  return {};
}

void FakeHost::set_deep_link_handler(std::function<void(const std::string&)> handler) {
  // The copy has to come before the move below, which may leave handler empty.
  deep_link_handler = handler;  // as set, for tests that hand it a batch themselves
  deep_links_.set_handler(std::move(handler));
}

Status FakeHost::open_url(const std::string& url) {
  if (open_url_error) return fail(*open_url_error);
  opened_urls.push_back(url);
  return {};
}

void FakeHost::set_accessory_policy() {
  accessory = true;
}

Result<bool> FakeHost::start_at_login() {
  if (login_item_error) return fail(*login_item_error);
  return login_item;
}

Status FakeHost::set_start_at_login(bool on) {
  // The same error setting fails both reading and writing, and a failed write leaves the stored
  // value alone.
  if (login_item_error) return fail(*login_item_error);
  login_item = on;
  return {};
}

Result<std::filesystem::path> FakeHost::data_dir() {
  if (!data_directory) return fail("unknown path");
  return *data_directory;
}

Status FakeHost::reveal_path(const std::filesystem::path& path) {
  if (unsupported) return fail(*unsupported);
  revealed_paths.push_back(path);
  return {};
}

Result<std::filesystem::path> FakeHost::user_directory(UserDirectory directory) {
  auto it = user_directories.find(directory);
  if (it == user_directories.end()) return fail("unknown path");
  return it->second;
}

std::string FakeHost::host_version() {
  return "fake 1.0";
}
std::optional<std::string> FakeHost::bundle_type() {
  return bundle;
}
bool FakeHost::supports_multiple_windows() {
  return multiple_windows;
}

// An asset that exists but is empty returns an empty string, which differs from no value for an
// unknown path.
std::optional<std::string> FakeHost::embedded_asset(const std::string& path) {
  auto it = assets.find(path);
  if (it == assets.end()) return std::nullopt;
  return it->second;
}

}  // namespace wispkins::test
