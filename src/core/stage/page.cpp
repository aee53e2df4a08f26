// What a stage page asks of the stage: its configuration, its hit regions, the overlay's level and the
// hand-off of a dragged character to a neighbouring display.
#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <utility>

#include "core/stage/stage.h"

namespace wispkins {
namespace {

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

struct Origin {
  double x = 0, y = 0, scale = 1.0;
};

// Where a stage window's logical pixels start on the desktop and how big they are, as the watcher reads them;
// nothing for a window that is not on the stage or whose position cannot be read.
std::optional<Origin> window_origin(Host& host, const std::vector<StageSlot>& slots,
                                    const std::string& label) {
  auto slot = std::find_if(slots.begin(), slots.end(), [&](const StageSlot& s) { return s.label == label; });
  if (slot == slots.end() || !host.has_window(label)) return std::nullopt;
  auto position = host.outer_position(label);
  if (!position) return std::nullopt;
  double scale = host.scale_factor(label).value_or(slot->scale);
  if (!(scale > 0)) scale = slot->scale > 0 ? slot->scale : 1.0;
  return Origin{static_cast<double>(position->x), static_cast<double>(position->y), scale};
}

}  // namespace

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
  state.cursor_listeners.with([&](std::set<std::string>& labels) {
    if (on) {
      labels.insert(label);
    } else {
      labels.erase(label);
    }
  });
}

void update_hit_region(Host& host, AppState& state, const std::string& label, const RectIn& rect) {
  update_hit_regions(host, state, label, {rect});
}

void update_hit_regions(Host& host, AppState& state, const std::string& label, std::vector<RectIn> regions) {
  state.hit_regions.with([&](HitRegions& all) { all[label] = std::move(regions); });
  apply_input_region(host, state, label);
}

InputRegion input_region_for(const std::vector<RectIn>& regions, double scale) {
  // Far beyond any display, and small enough for every conversion below to stay exact.
  constexpr double kFar = 1 << 24;
  InputRegion out;
  for (const RectIn& r : regions) {
    // A pixel p is a hit when x <= p / scale <= x + w: from the first whole pixel at or after the left edge
    // to the last one at or before the right edge, both included.
    double left = std::ceil(r.x * scale);
    double top = std::ceil(r.y * scale);
    double right = std::floor((r.x + r.w) * scale);
    double bottom = std::floor((r.y + r.h) * scale);
    // Infinite edges are clamped below; an edge that is not a number at all leaves the rectangle out.
    if (std::isnan(left) || std::isnan(top) || std::isnan(right) || std::isnan(bottom)) continue;
    left = std::max(left, 0.0);
    top = std::max(top, 0.0);
    right = std::min(right, kFar);
    bottom = std::min(bottom, kFar);
    if (right < left || bottom < top) continue;
    out.rects.push_back(PhysicalRect{static_cast<int32_t>(left), static_cast<int32_t>(top),
                                     static_cast<uint32_t>(right - left + 1),
                                     static_cast<uint32_t>(bottom - top + 1)});
  }
  return out;
}

void apply_input_region(Host& host, AppState& state, const std::string& label) {
  if (!host.has_input_regions()) return;
  const std::vector<StageSlot> slots = state.stage_slots.copy();
  auto slot = std::find_if(slots.begin(), slots.end(), [&](const StageSlot& s) { return s.label == label; });
  if (slot == slots.end() || !host.has_window(label)) return;
  InputRegion region;
  if (state.drag.copy().active) {
    // The dragged character may come in anywhere: every stage window takes every click until the drag ends.
    region.whole = true;
  } else {
    const std::vector<RectIn> rects = state.hit_regions.with([&](HitRegions& all) {
      auto it = all.find(label);
      return it == all.end() ? std::vector<RectIn>{} : it->second;
    });
    region = input_region_for(rects, host.scale_factor(label).value_or(slot->scale));
  }
  (void)host.set_input_region(label, region);
}

void apply_input_regions(Host& host, AppState& state) {
  if (!host.has_input_regions()) return;
  std::set<std::string> done;  // mirrored displays give one label two slots
  for (const StageSlot& slot : state.stage_slots.copy()) {
    if (done.insert(slot.label).second) apply_input_region(host, state, slot.label);
  }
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

  const bool was_active = state.drag.copy().active;
  // Handed on during one drag, the press seen so far still counts.
  state.drag.with([&](DragState& drag) {
    drag = DragState{.target = *target, .active = true, .pressed_seen = drag.active && drag.pressed_seen};
  });
  // The dragged character is about to show up there: off the idle path before the page hears of it.
  (void)host.set_window_idle(*target, false);
  if (!was_active) apply_input_regions(host, state);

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

bool drag_move(Host& host, AppState& state, const std::string& label, double x, double y) {
  const DragState drag = state.drag.copy();
  // The window that draws the character follows the pointer itself.
  if (!drag.active || drag.target.empty() || drag.target == label) return false;
  if (!std::isfinite(x) || !std::isfinite(y)) return false;
  std::vector<StageSlot> slots = state.stage_slots.copy();
  auto from = window_origin(host, slots, label);
  auto to = window_origin(host, slots, drag.target);
  if (!from || !to) return false;
  const double tx = (from->x + x * from->scale - to->x) / to->scale;
  const double ty = (from->y + y * from->scale - to->y) / to->scale;
  return host.emit_to(drag.target, "drag-move", json{{"target", drag.target}, {"x", tx}, {"y", ty}})
      .has_value();
}

void end_cross_drag(Host& host, AppState& state) {
  const DragState was = state.drag.with([](DragState& drag) { return std::exchange(drag, DragState{}); });
  if (was.active && !was.target.empty())
    (void)host.emit_to(was.target, "drag-end", json{{"target", was.target}});
  if (was.active) apply_input_regions(host, state);
}

}  // namespace wispkins
