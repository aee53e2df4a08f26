#pragma once
// The shell's only shared in-memory state: ten fields, each behind its own mutex. No code path holds two of
// these locks at once, and none is held across a call into the host.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/bridge/page_log.h"
#include "core/stage/labels.h"
#include "host/host.h"

namespace wispkins {

// A hit rectangle in a window's logical points, relative to its top-left corner. Stored as given.
struct RectIn {
  double x = 0, y = 0, w = 0, h = 0;
  bool operator==(const RectIn&) const = default;
};

struct DragState {
  std::string target;
  bool active = false;
  // The watcher saw a pointer button held during this drag; its release then ends the drag.
  bool pressed_seen = false;
};

// One stage window placed on one display, in physical pixels.
struct StageSlot {
  std::string label;
  double x = 0, y = 0, w = 0, h = 0;
  double scale = 1.0;
  bool is_home = false;
  bool operator==(const StageSlot&) const = default;
};

// A value behind its own mutex: every read and write goes through the lock, and the lock never escapes.
template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T initial) : value_(std::move(initial)) {}

  T copy() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T next) {
    std::lock_guard lock(mutex_);
    value_ = std::move(next);
  }
  // Runs `work` on the value under the lock and returns what it returns. `work` must not call into the host
  // nor touch another guarded field.
  template <class F>
  auto with(F&& work) -> decltype(work(std::declval<T&>())) {
    std::lock_guard lock(mutex_);
    return work(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

// Hit rectangles by window label; overlays the layout is closing, by label, with their grace timers.
using HitRegions = std::map<std::string, std::vector<RectIn>>;
using ClosingOverlays = std::map<std::string, uint64_t>;

// Stepping aside for full-screen applications, never written to disk: the page's choice, the host's latest
// report, the stage windows hidden for it, and the ones the user asked to see anyway (label -> the
// full-screen window they were shown over).
struct StepAside {
  bool enabled = true;
  FullscreenReport report;
  std::set<std::string> away;
  std::map<std::string, uint64_t> shown_anyway;
};

struct AppState {
  Guarded<HitRegions> hit_regions;
  Guarded<DragState> drag;
  Guarded<std::vector<StageSlot>> stage_slots;
  Guarded<std::string> home_label{kHomeLabel};
  Guarded<std::optional<std::string>> hide_shortcut;
  // Overlays the layout no longer needs, hidden while their pages may still send the character home: label ->
  // the id of the timer that closes the window when the grace runs out.
  Guarded<ClosingOverlays> closing_overlays;
  // The URLs of the latest deep-link batch, for a page that starts after it arrived; nothing before the
  // first.
  Guarded<std::optional<std::vector<std::string>>> deep_link;
  // Labels of the windows whose page listens for "cursor", as the page-side interface reports it.
  Guarded<std::set<std::string>> cursor_listeners;
  Guarded<StepAside> step_aside;
  // What each window's page said lately, to bound how much of it reaches standard error.
  Guarded<PageLog> page_log;
};

}  // namespace wispkins
