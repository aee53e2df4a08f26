// The pointer and display watcher: a 30 ms main-loop timer that sends "cursor", switches pointer pass-through
// and the idle rendering path, and lays the stage out again when the displays change.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>

#include "core/stage/labels.h"
#include "core/stage/stage.h"
#include "core/stage/step_aside.h"

namespace wispkins {
namespace {

constexpr double kOffDisplay = -100000.0;
constexpr uint32_t kDisplayCheckEvery = 66;
constexpr auto kTickPeriod = std::chrono::milliseconds(30);

// Pages get null instead of a number they could not use.
json coordinate(double v) {
  return std::isfinite(v) ? json(v) : json(nullptr);
}

bool listens_for_cursor(AppState& state, const std::string& label) {
  return state.cursor_listeners.with([&](std::set<std::string>& labels) { return labels.contains(label); });
}

bool has_hit_regions(AppState& state, const std::string& label) {
  return state.hit_regions.with([&](HitRegions& all) {
    auto it = all.find(label);
    return it != all.end() && !it->second.empty();
  });
}

bool in_hit_regions(AppState& state, const std::string& label, double lx, double ly) {
  return state.hit_regions.with([&](HitRegions& all) {
    auto it = all.find(label);
    if (it == all.end()) return false;
    return std::any_of(it->second.begin(), it->second.end(), [&](const RectIn& r) {
      return r.x <= lx && lx <= r.x + r.w && r.y <= ly && ly <= r.y + r.h;
    });
  });
}

// Runs on the main thread. The layout leaves every stage window ignoring the pointer, so whatever the cache
// remembered is stale afterwards; forgetting it lets the next tick switch a hovered window back to receiving.
void relayout(Host& host, AppState& state, WatcherState& watcher) {
  layout_stage(host, state);
  watcher.ignoring.clear();
  watcher.idle.clear();  // windows the layout created start as build_stage_window chose
}

}  // namespace

std::string display_signature(const std::vector<Display>& displays) {
  std::vector<std::string> parts;
  parts.reserve(displays.size());
  for (const Display& d : displays) {
    char scale[64];
    std::snprintf(scale, sizeof scale, "%.4f", d.scale);
    parts.push_back(std::to_string(d.x) + ":" + std::to_string(d.y) + ":" + std::to_string(d.w) + ":" +
                    std::to_string(d.h) + ":" + scale);
  }
  std::sort(parts.begin(), parts.end());
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += "|";
    out += parts[i];
  }
  return out;
}

void watcher_tick(Host& host, AppState& state, WatcherState& watcher) {
  ++watcher.tick;
  if (watcher.tick % kDisplayCheckEvery == 0 && host.has_window(kHomeLabel)) {
    if (auto displays = host.displays()) {
      std::string signature = display_signature(*displays);
      if (!watcher.signature) {
        watcher.signature = std::move(signature);
      } else if (*watcher.signature != signature) {
        host.post_main([&host, &state, &watcher] { relayout(host, state, watcher); });
        watcher.signature = std::move(signature);
      }
    }
  }

  std::vector<StageSlot> slots = state.stage_slots.copy();
  // Windows that stepped aside show nothing: no pointer to follow for them, and none at all when every one
  // did.
  std::erase_if(slots, [&](const StageSlot& slot) { return stepped_aside(state, slot.label); });
  if (slots.empty()) return;

  auto pointer = host.pointer_position();
  if (!pointer) return;
  // Without a global pointer the host knows it only over the shell's own windows: elsewhere it is on none of
  // their displays.
  const bool nowhere = *pointer == kPointerNowhere;
  // Input regions let clicks through by themselves; the watcher switches pass-through only without them.
  const bool switches = !host.has_input_regions();
  const double px = pointer->x;
  const double py = pointer->y;

  DragState drag = state.drag.copy();
  if (drag.active) {
    // The drag ends with the press it was made with, whether or not a page says so: a page that misses the
    // release (it crashed, it never held the pointer) would otherwise leave every display catching clicks.
    // A drag begun without a held button lasts until a page ends it.
    if (auto pressed = host.pointer_pressed()) {
      if (*pressed && !drag.pressed_seen) {
        state.drag.with([](DragState& d) { d.pressed_seen = d.active; });
      } else if (!*pressed && drag.pressed_seen) {
        end_cross_drag(host, state);
        drag = DragState{};
      }
    }
  }
  const bool active = drag.active;

  for (const StageSlot& slot : slots) {
    if (!host.has_window(slot.label)) continue;
    double scale = host.scale_factor(slot.label).value_or(slot.scale);
    auto position = host.outer_position(slot.label);
    if (!position) continue;

    bool on_display =
        !nowhere && slot.x <= px && px < slot.x + slot.w && slot.y <= py && py < slot.y + slot.h;
    bool wants = active;
    // Each delivery wakes the web process and runs script there, so only pages that listen get one.
    const bool listens = listens_for_cursor(state, slot.label);
    if (on_display) {
      double lx = (px - position->x) / scale;
      double ly = (py - position->y) / scale;
      if (listens) {
        (void)host.emit_to(slot.label, "cursor", json::array({coordinate(lx), coordinate(ly), slot.label}));
      }
      wants = wants || in_hit_regions(state, slot.label, lx, ly);
    } else if (listens) {
      (void)host.emit_to(slot.label, "cursor", json::array({kOffDisplay, kOffDisplay, slot.label}));
    }

    // A window is idle until it first shows something the user can touch (a hit region) or is handed the
    // dragged character; the home window always counts as showing. Once shown it never goes back: what it
    // draws later (a peeking, hidden character) need not come with a hit region.
    if (slot.is_home || (active && drag.target == slot.label) || has_hit_regions(state, slot.label)) {
      watcher.shown.insert(slot.label);
    }
    const bool idle = !watcher.shown.contains(slot.label);
    if (auto was = watcher.idle.find(slot.label); was == watcher.idle.end() || was->second != idle) {
      (void)host.set_window_idle(slot.label, idle);
      watcher.idle[slot.label] = idle;
    }

    if (!switches) continue;
    auto cached = watcher.ignoring.find(slot.label);
    if (wants && (cached == watcher.ignoring.end() || cached->second)) {
      (void)host.set_ignore_cursor_events(slot.label, false);
      watcher.ignoring[slot.label] = false;
    } else if (!wants && cached != watcher.ignoring.end() && !cached->second) {
      (void)host.set_ignore_cursor_events(slot.label, true);
      cached->second = true;
    }
  }
}

Host::TimerId start_watcher(Host& host, AppState& state) {
  // The watcher's state lives in the timer's task, which the host keeps for as long as the timer runs.
  auto watcher = std::make_shared<WatcherState>();
  return host.run_every(kTickPeriod, [&host, &state, watcher] {
    try {
      watcher_tick(host, state, *watcher);
    } catch (...) {
      // Nothing may escape into the host's loop; the next tick starts afresh.
    }
  });
}

}  // namespace wispkins
