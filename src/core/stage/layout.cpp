// Stage windows per display: one window per display, the overlays a display no longer needs, and the
// character sent home from them.
#include <algorithm>
#include <iostream>
#include <limits>
#include <memory>
#include <set>

#include "core/config.h"
#include "core/content/store.h"
#include "core/stage/labels.h"
#include "core/stage/stage.h"
#include "core/stage/step_aside.h"

namespace wispkins {
namespace {

// Covers the display with the window, in physical pixels; errors are ignored like every window request here.
void place_window(Host& host, const std::string& label, const Display& d) {
  (void)host.move_window(label, d.x, d.y);
  (void)host.resize_window(label, d.w, d.h);
}

// Drops the label from the closing overlays and returns its grace timer; nothing when it is not closing.
std::optional<uint64_t> take_closing(AppState& state, const std::string& label) {
  return state.closing_overlays.with([&](ClosingOverlays& closing) -> std::optional<uint64_t> {
    auto it = closing.find(label);
    if (it == closing.end()) return std::nullopt;
    const uint64_t timer = it->second;
    closing.erase(it);
    return timer;
  });
}

// Closes the overlay if it is still closing under this grace timer: a window the layout took back since, or
// one another path closed already, is left alone.
void finish_closing(Host& host, AppState& state, const std::string& label, uint64_t timer) {
  const bool still_closing = state.closing_overlays.with([&](ClosingOverlays& closing) {
    auto it = closing.find(label);
    if (it == closing.end() || it->second != timer) return false;
    closing.erase(it);
    return true;
  });
  if (!still_closing) return;
  // A close the shell asks for itself, unlike a user's close, does not end the application.
  (void)host.close_window(label);
}

// An overlay no display needs leaves the screen at once but keeps its page for a short grace, so the page can
// answer "recall" with send_home; it is closed when it has done so or when the grace runs out.
void begin_closing(Host& host, AppState& state, const std::string& label) {
  // Recalled by an earlier layout already.
  if (state.closing_overlays.with([&](ClosingOverlays& closing) { return closing.contains(label); })) return;
  (void)host.set_ignore_cursor_events(label, true);
  (void)host.set_window_visible(label, false);
  (void)host.emit_to(label, "recall", nullptr);
  // The task learns its own timer id only once run_after has answered; it runs later, on this thread.
  auto id = std::make_shared<uint64_t>(0);
  *id = host.run_after(kRecallGrace, [&host, &state, label, id] { finish_closing(host, state, label, *id); });
  state.closing_overlays.with([&](ClosingOverlays& closing) { closing[label] = *id; });
}

}  // namespace

Status build_stage_window(Host& host, const std::string& label) {
  StageWindowSettings settings;
  settings.label = label;
  settings.url =
      active_dir(host) ? std::string(config::kContentIndexUrl) : host.builtin_page_url("index.html");
  // An overlay has nothing to show until the character comes; the watcher takes it off the idle path then.
  settings.idle = label != kHomeLabel;
  return host.create_stage_window(settings);
}

void layout_stage(Host& host, AppState& state) {
  if (!host.has_window(kHomeLabel)) return;

  std::vector<Display> displays = host.displays().value_or(std::vector<Display>{});
  std::optional<Display> primary = host.primary_display().value_or(std::nullopt);

  const bool regions = host.has_input_regions();
  std::set<std::string> wanted;
  std::vector<StageSlot> slots;
  for (size_t i = 0; i < displays.size(); ++i) {
    const Display& d = displays[i];
    bool is_home = primary ? (d.x == primary->x && d.y == primary->y) : i == 0;
    std::string label = is_home ? std::string(kHomeLabel) : overlay_label(i);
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
    // A host with input regions gets each window's region once the slots are known (below).
    if (!regions) (void)host.set_ignore_cursor_events(label, true);

    slots.push_back(StageSlot{.label = label,
                              .x = static_cast<double>(d.x),
                              .y = static_cast<double>(d.y),
                              .w = static_cast<double>(d.w),
                              .h = static_cast<double>(d.h),
                              .scale = d.scale,
                              .is_home = is_home});
  }

  if (slots.empty()) {
    (void)host.set_always_on_top(kHomeLabel, true);
    (void)host.set_visible_on_all_workspaces(kHomeLabel, true);
    if (!regions) (void)host.set_ignore_cursor_events(kHomeLabel, true);
    if (auto current = host.current_display(kHomeLabel); current && *current)
      place_window(host, kHomeLabel, **current);
    slots.push_back(
        StageSlot{.label = kHomeLabel, .x = 0, .y = 0, .w = 1.0, .h = 1.0, .scale = 1.0, .is_home = true});
    wanted.insert(kHomeLabel);
  }

  if (std::none_of(slots.begin(), slots.end(), [](const StageSlot& s) { return s.is_home; })) {
    slots.front().is_home = true;
  }

  for (const std::string& label : host.window_labels()) {
    if (!is_overlay_label(label) || wanted.contains(label)) continue;
    begin_closing(host, state, label);
  }

  auto home = std::find_if(slots.begin(), slots.end(), [](const StageSlot& s) { return s.is_home; });
  state.home_label.set(home->label);
  state.stage_slots.set(std::move(slots));
  apply_input_regions(host, state);
  // A window the layout created or showed again steps aside if its display has a full-screen application.
  reapply_step_aside(host, state);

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

  const std::optional<uint64_t> timer =
      state.closing_overlays.with([&](ClosingOverlays& closing) -> std::optional<uint64_t> {
        auto it = closing.find(caller);
        if (it == closing.end()) return std::nullopt;
        return it->second;
      });
  if (!timer) return;
  // The character is home: no need to wait out the grace. The close runs after this command has answered,
  // never while the window's own call is still on the stack.
  host.cancel_timer(*timer);
  host.post_main([&host, &state, caller, id = *timer] { finish_closing(host, state, caller, id); });
}

}  // namespace wispkins
