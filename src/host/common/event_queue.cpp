#include "host/common/event_queue.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <utility>

namespace wispkins::common {
namespace {

bool latest_value_only(std::string_view event) {
  return std::ranges::find(kLatestValueEvents, event) != kLatestValueEvents.end();
}

}  // namespace

EventQueue::EventQueue(Hooks hooks) : hooks_(std::move(hooks)) {}

Status EventQueue::emit_all(const std::string& event, const json& payload) {
  return emit("", event, payload);
}

Status EventQueue::emit_to(const std::string& label, const std::string& event, const json& payload) {
  if (label.empty()) return fail("an event target needs a label");
  return emit(label, event, payload);
}

Status EventQueue::emit(std::string target, const std::string& event, const json& payload) {
  std::string text;
  try {
    text = payload.dump();
  } catch (const json::exception& e) {
    return fail(std::string("event payload cannot be encoded: ") + e.what());
  }
  const PageEvent sent{std::move(target), event, std::move(text)};
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    bool listened = false;
    for (Window& w : windows_) {
      if (!sent.target.empty() && w.label != sent.target) continue;
      hold(w, sent);
      listened = listened || w.listening();
    }
    // One wake-up carries everything sent until the loop gets to it; a window that does not listen yet gets
    // its share when it announces itself, so it needs none.
    wake = listened && !wake_pending_;
    if (wake) wake_pending_ = true;
  }
  if (wake && hooks_.wake) hooks_.wake();
  return {};
}

void EventQueue::hold(Window& w, const PageEvent& event) {
  if (latest_value_only(event.name)) {
    // Only the newest counts: the one before goes, and this one takes its turn after what was sent meanwhile.
    const auto older = std::ranges::find(w.held, event.name, &PageEvent::name);
    if (older != w.held.end()) w.held.erase(older);
  }
  w.held.push_back(event);
  // A listening page gets all of it at the next wake-up; only what waits for one that does not is bounded.
  if (w.listening() || w.held.size() <= kHeldEventsPerWindow) return;
  while (w.held.size() > kHeldEventsPerWindow) w.held.pop_front();
  if (!w.overflowed) {
    w.overflowed = true;
    std::cerr << "window " << w.label << " holds more than " << kHeldEventsPerWindow
              << " events for a page that has not announced itself: the oldest are dropped\n";
  }
}

EventQueue::Window* EventQueue::find(const std::string& label) {
  const auto it = std::ranges::find(windows_, label, &Window::label);
  return it == windows_.end() ? nullptr : &*it;
}

void EventQueue::deliver() {
  std::vector<std::pair<std::string, std::vector<PageEvent>>> batches;
  {
    std::lock_guard lock(mutex_);
    wake_pending_ = false;
    for (Window& w : windows_) {
      if (!w.listening() || w.held.empty()) continue;
      batches.emplace_back(w.label, std::vector<PageEvent>(std::make_move_iterator(w.held.begin()),
                                                           std::make_move_iterator(w.held.end())));
      w.held.clear();
      w.overflowed = false;
    }
  }
  hand_over(batches);
}

void EventQueue::deliver_to(const std::string& label) {
  std::vector<std::pair<std::string, std::vector<PageEvent>>> batches;
  {
    std::lock_guard lock(mutex_);
    Window* w = find(label);
    if (!w || !w->listening() || w->held.empty()) return;
    batches.emplace_back(w->label, std::vector<PageEvent>(std::make_move_iterator(w->held.begin()),
                                                          std::make_move_iterator(w->held.end())));
    w->held.clear();
    w->overflowed = false;
  }
  hand_over(batches);
}

void EventQueue::hand_over(const std::vector<std::pair<std::string, std::vector<PageEvent>>>& batches) {
  for (const auto& [label, batch] : batches) {
    try {
      const std::string script = hooks_.script ? hooks_.script(batch, label) : std::string();
      if (!script.empty() && hooks_.evaluate) hooks_.evaluate(label, script);
    } catch (const std::exception& e) {
      // Runs from the main loop, which no exception may reach; the batch is lost to this window.
      std::cerr << "events for window " << label << " not delivered: " << e.what() << "\n";
    }
  }
}

void EventQueue::add_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  if (find(label)) return;
  Window w;
  w.label = label;
  windows_.push_back(std::move(w));
}

void EventQueue::remove_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  std::erase_if(windows_, [&](const Window& w) { return w.label == label; });
}

void EventQueue::navigation_requested(const std::string& label) {
  std::lock_guard lock(mutex_);
  if (Window* w = find(label)) w->requested = true;
}

void EventQueue::load_started(const std::string& label) {
  std::lock_guard lock(mutex_);
  if (Window* w = find(label)) {
    w->requested = false;
    w->loading = true;
  }
}

void EventQueue::document_replaced(const std::string& label) {
  std::lock_guard lock(mutex_);
  if (Window* w = find(label)) {
    w->loading = false;
    w->announced = false;
  }
}

void EventQueue::load_failed(const std::string& label) {
  {
    std::lock_guard lock(mutex_);
    Window* w = find(label);
    if (!w) return;
    w->loading = false;
  }
  deliver_to(label);
}

void EventQueue::page_ready(const std::string& label) {
  {
    std::lock_guard lock(mutex_);
    Window* w = find(label);
    // While a load is on its way the announcement can only be the old document's.
    if (!w || w->requested || w->loading) return;
    w->announced = true;
  }
  deliver_to(label);
}

}  // namespace wispkins::common
