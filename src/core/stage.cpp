#include "core/stage.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <iostream>
#include <limits>
#include <memory>
#include <set>

#include "core/config.h"
#include "core/content/store.h"

namespace wispkins {

namespace {

constexpr const char* kHome = "main";
constexpr const char* kOverlayPrefix = "overlay-";
constexpr double kOffDisplay = -100000.0;
constexpr uint32_t kDisplayCheckEvery = 66;
constexpr auto kTickPeriod = std::chrono::milliseconds(30);

// Covers the display with the window, in physical pixels; errors are ignored like every window request here.
void place_window(Host& host, const std::string& label, const Display& d) {
  (void)host.move_window(label, d.x, d.y);
  (void)host.resize_window(label, d.w, d.h);
}

// Pages get null instead of a number they could not use.
json coordinate(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

bool listens_for_cursor(AppState& state, const std::string& label) {
  std::lock_guard lock(state.cursor_listeners.mutex);
  return state.cursor_listeners.value.contains(label);
}

bool has_hit_regions(AppState& state, const std::string& label) {
  std::lock_guard lock(state.hit_regions.mutex);
  auto it = state.hit_regions.value.find(label);
  return it != state.hit_regions.value.end() && !it->second.empty();
}

bool in_hit_regions(AppState& state, const std::string& label, double lx, double ly) {
  std::lock_guard lock(state.hit_regions.mutex);
  auto it = state.hit_regions.value.find(label);
  if (it == state.hit_regions.value.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(), [&](const RectIn& r) {
    return r.x <= lx && lx <= r.x + r.w && r.y <= ly && ly <= r.y + r.h;
  });
}

// The hand-off events carry their objects, the page's own payload included, with members in ascending byte
// order of their keys, whatever order the page wrote them in.
json sorted_members(const json& value) {
  if (value.is_array()) {
    json out = json::array();
    for (const json& item : value) out.push_back(sorted_members(item));
    return out;
  }
  if (!value.is_object()) return value;
  std::vector<std::pair<std::string, const json*>> members;
  for (auto it = value.begin(); it != value.end(); ++it) members.emplace_back(it.key(), &it.value());
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  json out = json::object();
  for (const auto& [key, member] : members) out[key] = sorted_members(*member);
  return out;
}

// Runs on the main thread. The layout leaves every stage window ignoring the pointer, so whatever the cache
// remembered is stale afterwards; forgetting it lets the next tick switch a hovered window back to receiving.
void relayout(Host& host, AppState& state, WatcherState& watcher) {
  layout_stage(host, state);
  watcher.ignoring.clear();
  watcher.idle.clear();  // windows the layout created start as build_stage_window chose
}

// Drops the label from the closing overlays and returns its grace timer; nothing when it is not closing.
std::optional<uint64_t> take_closing(AppState& state, const std::string& label) {
  std::lock_guard lock(state.closing_overlays.mutex);
  auto it = state.closing_overlays.value.find(label);
  if (it == state.closing_overlays.value.end()) return std::nullopt;
  uint64_t timer = it->second;
  state.closing_overlays.value.erase(it);
  return timer;
}

// Closes the overlay if it is still closing under this grace timer: a window the layout took back since, or
// one another path closed already, is left alone.
void finish_closing(Host& host, AppState& state, const std::string& label, uint64_t timer) {
  {
    std::lock_guard lock(state.closing_overlays.mutex);
    auto it = state.closing_overlays.value.find(label);
    if (it == state.closing_overlays.value.end() || it->second != timer) return;
    state.closing_overlays.value.erase(it);
  }
  // A close the shell asks for itself, unlike a user's close, does not end the application.
  (void)host.close_window(label);
}

// An overlay no display needs leaves the screen at once but keeps its page for a short grace, so the page can
// answer "recall" with send_home; it is closed when it has done so or when the grace runs out.
void begin_closing(Host& host, AppState& state, const std::string& label) {
  {
    std::lock_guard lock(state.closing_overlays.mutex);
    if (state.closing_overlays.value.contains(label)) return;  // recalled by an earlier layout already
  }
  (void)host.set_ignore_cursor_events(label, true);
  (void)host.set_window_visible(label, false);
  (void)host.emit_to(label, "recall", nullptr);
  // The task learns its own timer id only once run_after has answered; it runs later, on this thread.
  auto id = std::make_shared<uint64_t>(0);
  *id = host.run_after(kRecallGrace, [&host, &state, label, id] { finish_closing(host, state, label, *id); });
  std::lock_guard lock(state.closing_overlays.mutex);
  state.closing_overlays.value[label] = *id;
}

}  // namespace

Status build_stage_window(Host& host, const std::string& label) {
  StageWindowSettings settings;
  settings.label = label;
  settings.url = active_dir(host) ? std::string(config::kContentIndexUrl) : host.builtin_page_url("index.html");
  // An overlay has nothing to show until the character comes; the watcher takes it off the idle path then.
  settings.idle = label != kHome;
  return host.create_stage_window(settings);
}

void layout_stage(Host& host, AppState& state) {
  if (!host.has_window(kHome)) return;

  std::vector<Display> displays = host.displays().value_or(std::vector<Display>{});
  std::optional<Display> primary = host.primary_display().value_or(std::nullopt);

  std::set<std::string> wanted;
  std::vector<StageSlot> slots;
  for (size_t i = 0; i < displays.size(); ++i) {
    const Display& d = displays[i];
    bool is_home = primary ? (d.x == primary->x && d.y == primary->y) : i == 0;
    std::string label = is_home ? std::string(kHome) : kOverlayPrefix + std::to_string(i);
    wanted.insert(label);

    // A display back within the grace gets its closing window again: one window per label, and a character
    // its page did not send home is still there.
    if (auto timer = take_closing(state, label)) {
      host.cancel_timer(*timer);
      (void)host.set_window_visible(label, true);
    }
    if (!host.has_window(label)) {
      if (auto created = build_stage_window(host, label); !created) {
        std::cerr << "failed to create overlay " << label << ": " << created.error() << "\n" << std::flush;
        continue;
      }
    }
    place_window(host, label, d);
    (void)host.set_always_on_top(label, true);
    (void)host.set_visible_on_all_workspaces(label, true);
    (void)host.set_ignore_cursor_events(label, true);

    slots.push_back(StageSlot{.label = label,
                              .x = static_cast<double>(d.x),
                              .y = static_cast<double>(d.y),
                              .w = static_cast<double>(d.w),
                              .h = static_cast<double>(d.h),
                              .scale = d.scale,
                              .is_home = is_home});
  }

  if (slots.empty()) {
    (void)host.set_always_on_top(kHome, true);
    (void)host.set_visible_on_all_workspaces(kHome, true);
    (void)host.set_ignore_cursor_events(kHome, true);
    if (auto current = host.current_display(kHome); current && *current) place_window(host, kHome, **current);
    slots.push_back(StageSlot{.label = kHome, .x = 0, .y = 0, .w = 1.0, .h = 1.0, .scale = 1.0, .is_home = true});
    wanted.insert(kHome);
  }

  if (std::none_of(slots.begin(), slots.end(), [](const StageSlot& s) { return s.is_home; })) {
    slots.front().is_home = true;
  }

  for (const std::string& label : host.window_labels()) {
    if (!label.starts_with(kOverlayPrefix) || wanted.contains(label)) continue;
    begin_closing(host, state, label);
  }

  auto home = std::find_if(slots.begin(), slots.end(), [](const StageSlot& s) { return s.is_home; });
  state.home_label.set(home->label);
  state.stage_slots.set(std::move(slots));

  (void)host.emit_all("reconfigure", nullptr);
}

Neighbors find_neighbors(const std::vector<StageSlot>& slots, const StageSlot& own) {
  Neighbors result;
  double best_right = std::numeric_limits<double>::max();
  double best_left = std::numeric_limits<double>::max();
  const double own_right = own.x + own.w;
  for (const StageSlot& c : slots) {
    if (c.label == own.label) continue;
    if (!(c.y < own.y + own.h && c.y + c.h > own.y)) continue;
    if (c.x >= own_right - 2) {
      double distance = std::abs(c.x - own_right);
      if (distance < best_right) {
        best_right = distance;
        result.right = c.label;
      }
    }
    if (c.x + c.w <= own.x + 2) {
      double distance = std::abs(own.x - (c.x + c.w));
      if (distance < best_left) {
        best_left = distance;
        result.left = c.label;
      }
    }
  }
  return result;
}

void recall(Host& host, AppState& state) {
  for (const StageSlot& slot : state.stage_slots.copy()) {
    if (!slot.is_home) (void)host.emit_to(slot.label, "recall", nullptr);
  }
}

void send_home(Host& host, AppState& state, const std::string& caller, const json& payload) {
  std::string home = state.home_label.copy();
  (void)host.emit_to(home, "incoming-home", json{{"state", payload}});

  std::optional<uint64_t> timer;
  {
    std::lock_guard lock(state.closing_overlays.mutex);
    auto it = state.closing_overlays.value.find(caller);
    if (it != state.closing_overlays.value.end()) timer = it->second;
  }
  if (!timer) return;
  // The character is home: no need to wait out the grace. The close runs after this command has answered,
  // never while the window's own call is still on the stack.
  host.cancel_timer(*timer);
  host.post_main([&host, &state, caller, id = *timer] { finish_closing(host, state, caller, id); });
}

void set_overlay_top(Host& host, AppState& state, bool on) {
  std::string home = state.home_label.copy();
  if (host.has_window(home)) (void)host.set_always_on_top(home, on);
}

json get_window_config(AppState& state, const std::string& label) {
  std::vector<StageSlot> slots = state.stage_slots.copy();
  bool is_home = true;
  Neighbors neighbors;
  auto own = std::find_if(slots.begin(), slots.end(), [&](const StageSlot& s) { return s.label == label; });
  if (own != slots.end()) {
    is_home = own->is_home;
    neighbors = find_neighbors(slots, *own);
  }
  auto side = [](const std::optional<std::string>& l) { return l ? json(*l) : json(nullptr); };
  return json{{"label", label},
              {"isHome", is_home},
              {"neighbors", json{{"left", side(neighbors.left)}, {"right", side(neighbors.right)}}}};
}

void listen_for_cursor(AppState& state, const std::string& label, bool on) {
  std::lock_guard lock(state.cursor_listeners.mutex);
  if (on) {
    state.cursor_listeners.value.insert(label);
  } else {
    state.cursor_listeners.value.erase(label);
  }
}

void update_hit_region(AppState& state, const std::string& label, const RectIn& rect) {
  update_hit_regions(state, label, {rect});
}

void update_hit_regions(AppState& state, const std::string& label, std::vector<RectIn> regions) {
  std::lock_guard lock(state.hit_regions.mutex);
  state.hit_regions.value[label] = std::move(regions);
}

bool cross_drag(Host& host, AppState& state, const std::string& label, const std::string& dir,
                const json& payload, double entry_frac_y) {
  std::vector<StageSlot> slots = state.stage_slots.copy();
  auto own = std::find_if(slots.begin(), slots.end(), [&](const StageSlot& s) { return s.label == label; });
  if (own == slots.end()) return false;

  Neighbors neighbors = find_neighbors(slots, *own);
  bool rightwards = dir == "right";
  const std::optional<std::string>& target = rightwards ? neighbors.right : neighbors.left;
  if (!target) return false;

  state.drag.set(DragState{.target = *target, .active = true});
  // The dragged character is about to show up there: off the idle path before the page hears of it.
  (void)host.set_window_idle(*target, false);

  if (payload.is_object()) {
    auto id = payload.find("id");
    if (id != payload.end() && id->is_string()) (void)host.emit_to(label, "depart", json{{"id", *id}});
  }
  json adopt = json{{"state", payload},
                    {"edge", rightwards ? "left" : "right"},
                    {"target", *target},
                    {"entryFracY", entry_frac_y}};
  (void)host.emit_to(*target, "adopt", sorted_members(adopt));
  return true;
}

void end_cross_drag(AppState& state) { state.drag.set(DragState{}); }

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
  if (watcher.tick % kDisplayCheckEvery == 0 && host.has_window(kHome)) {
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

  auto pointer = host.pointer_position();
  if (!pointer) return;
  const double px = pointer->x;
  const double py = pointer->y;

  const DragState drag = state.drag.copy();
  const bool active = drag.active;
  std::vector<StageSlot> slots = state.stage_slots.copy();

  for (const StageSlot& slot : slots) {
    if (!host.has_window(slot.label)) continue;
    double scale = host.scale_factor(slot.label).value_or(slot.scale);
    auto position = host.outer_position(slot.label);
    if (!position) continue;

    bool on_display = slot.x <= px && px < slot.x + slot.w && slot.y <= py && py < slot.y + slot.h;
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
