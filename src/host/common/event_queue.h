#pragma once
// Events on their way to pages, for every host alike: sent from any thread, held per window until the
// window's page listens, and handed to each window as one script per wake-up of the main loop.
//
// A window's page listens once its top document has announced itself (page_ready); a navigation, a load the
// page starts itself (a reload) and a web process that ended all take that away again, and what is sent
// meanwhile waits, in order, for the next document's announcement. The host only reports those moments and
// supplies the wake-up and the evaluation of a script in a window.
#include <array>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "host/host.h"

namespace wispkins::common {

// Events whose latest value is all that matters: a held one is replaced by the next instead of queueing up.
inline constexpr std::array<std::string_view, 1> kLatestValueEvents = {"cursor"};

// Events held for one window that has not announced its page; beyond this the oldest go, with one line on
// standard error per stretch of waiting.
inline constexpr std::size_t kHeldEventsPerWindow = 256;

class EventQueue {
 public:
  struct Hooks {
    // Asks the main loop to call deliver() soon; any thread. Asked once until deliver() runs.
    std::function<void()> wake;
    // The script that hands the window `label` the events of `batch` (the bridge's delivery script).
    std::function<std::string(const std::vector<PageEvent>& batch, const std::string& label)> script;
    // Runs that script in the window's top document, in the bridge's world; main thread.
    std::function<void(const std::string& label, const std::string& script)> evaluate;
  };

  explicit EventQueue(Hooks hooks);
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  // Any thread. "Every window" means the windows that exist now; an event for a label no window has is
  // dropped. A payload that cannot be written as JSON text is refused.
  Status emit_all(const std::string& event, const json& payload);
  Status emit_to(const std::string& label, const std::string& event, const json& payload);

  // Main thread: the wake-up's work. Every window whose page listens gets what waits for it, as one script.
  void deliver();

  // Main thread: what the host sees of its windows and their documents.
  void add_window(const std::string& label);     // a new window; nothing in it listens yet
  void remove_window(const std::string& label);  // closed: what it held is dropped
  // The shell asked the window to load a page. Until that load starts, announcements still come from the
  // document on its way out and do not count.
  void navigation_requested(const std::string& label);
  // The platform started loading a new top document, whatever asked for it (the shell, the page, a reload).
  void load_started(const std::string& label);
  // A new top document took the window (the load committed), or the old one ended with its web process:
  // nothing listens until it announces itself.
  void document_replaced(const std::string& label);
  // The load ended before a new document came: the one before it is still there, and still listens if it did.
  void load_failed(const std::string& label);
  // The top document's announcement: its scripts have run and added their listeners.
  void page_ready(const std::string& label);

 private:
  struct Window {
    std::string label;
    bool announced = false;   // the current top document announced itself
    bool requested = false;   // a navigation the shell asked for has not started loading yet
    bool loading = false;     // a load started and has not committed or failed
    bool overflowed = false;  // dropped events since it last listened (said once)
    std::deque<PageEvent> held;
    bool listening() const { return announced && !requested && !loading; }
  };

  Status emit(std::string target, const std::string& event, const json& payload);
  Window* find(const std::string& label);             // under the lock
  void hold(Window& window, const PageEvent& event);  // under the lock
  // Hands `label` what waits for it if its page listens now; main thread.
  void deliver_to(const std::string& label);
  void hand_over(const std::vector<std::pair<std::string, std::vector<PageEvent>>>& batches);

  Hooks hooks_;
  std::mutex mutex_;
  std::vector<Window> windows_;  // in creation order
  bool wake_pending_ = false;
};

}  // namespace wispkins::common
