#pragma once
// The shell's only shared in-memory state: eight fields, each behind its own mutex. No code path holds two of
// these locks at once, and none is held across a call into the host.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/stage/labels.h"

namespace wispkins {

// A hit rectangle in a window's logical points, relative to its top-left corner. Stored as given.
struct RectIn {
  double x = 0, y = 0, w = 0, h = 0;
  bool operator==(const RectIn&) const = default;
};

struct DragState {
  std::string target;
  bool active = false;
};

// One stage window placed on one display, in physical pixels.
struct StageSlot {
  std::string label;
  double x = 0, y = 0, w = 0, h = 0;
  double scale = 1.0;
  bool is_home = false;
  bool operator==(const StageSlot&) const = default;
};

template <class T>
struct Guarded {
  std::mutex mutex;
  T value;

  T copy() {
    std::lock_guard lock(mutex);
    return value;
  }
  void set(T next) {
    std::lock_guard lock(mutex);
    value = std::move(next);
  }
};

struct AppState {
  Guarded<std::map<std::string, std::vector<RectIn>>> hit_regions;
  Guarded<DragState> drag;
  Guarded<std::vector<StageSlot>> stage_slots;
  Guarded<std::string> home_label{.mutex = {}, .value = kHomeLabel};
  Guarded<std::optional<std::string>> hide_shortcut;
  // Overlays the layout no longer needs, hidden while their pages may still send the character home: label ->
  // the id of the timer that closes the window when the grace runs out.
  Guarded<std::map<std::string, uint64_t>> closing_overlays;
  // The URLs of the latest deep-link batch, for a page that starts after it arrived; nothing before the first.
  Guarded<std::optional<std::vector<std::string>>> deep_link;
  // Labels of the windows whose page listens for "cursor", as the page-side interface reports it.
  Guarded<std::set<std::string>> cursor_listeners;
};

}  // namespace wispkins
