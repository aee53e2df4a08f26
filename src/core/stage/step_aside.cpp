// Stepping aside for full-screen applications. The state lives in memory only: after a crash or a restart
// every stage window starts shown, and the user's own hide (the content's, through the tray and the hide
// shortcut) is untouched by it, so either one alone keeps the character out of sight.
#include "core/stage/step_aside.h"

#include <algorithm>
#include <utility>

namespace wispkins {
namespace {

int64_t overlap(int64_t a0, int64_t a1, int64_t b0, int64_t b1) {
  return std::max<int64_t>(0, std::min(a1, b1) - std::max(a0, b0));
}

bool holds(const std::vector<StageSlot>& slots, const std::string& label) {
  return std::any_of(slots.begin(), slots.end(), [&](const StageSlot& c) { return c.label == label; });
}

std::optional<uint64_t> lookup(const std::map<std::string, uint64_t>& windows, const std::string& label) {
  const auto it = windows.find(label);
  if (it == windows.end()) return std::nullopt;
  return it->second;
}

// Brings each slot's window to what the state wants; `reassert` hides again windows the layout may have
// shown.
void apply(Host& host, AppState& state, bool reassert) {
  const std::vector<StageSlot> slots = state.stage_slots.copy();
  std::vector<std::pair<StageSlot, bool>> changes;  // slot -> visible
  state.step_aside.with([&](StepAside& s) {
    const auto windows = fullscreen_by_label(slots, s.report);
    // A "show anyway" ends with the full-screen window it was for: closed, out of full screen, no longer
    // active or on another display.
    std::erase_if(s.shown_anyway,
                  [&](const auto& entry) { return lookup(windows, entry.first) != entry.second; });
    // Windows the layout no longer holds are the layout's to show or close.
    std::erase_if(s.away, [&](const std::string& label) { return !holds(slots, label); });
    for (const StageSlot& slot : slots) {
      const auto window = lookup(windows, slot.label);
      const bool away = s.enabled && window && !s.shown_anyway.contains(slot.label);
      const bool was = s.away.contains(slot.label);
      if (away) {
        s.away.insert(slot.label);
      } else {
        s.away.erase(slot.label);
      }
      if (away != was || (away && reassert)) changes.emplace_back(slot, !away);
    }
  });
  for (const auto& [slot, visible] : changes) {
    (void)host.set_window_visible(slot.label, visible);
    if (!visible) continue;
    // A window manager may place a window it maps again as it likes: it goes back onto its display.
    (void)host.move_window(slot.label, static_cast<int32_t>(slot.x), static_cast<int32_t>(slot.y));
    (void)host.resize_window(slot.label, static_cast<uint32_t>(slot.w), static_cast<uint32_t>(slot.h));
  }
}

}  // namespace

std::map<std::string, uint64_t> fullscreen_by_label(const std::vector<StageSlot>& slots,
                                                    const FullscreenReport& report) {
  std::map<std::string, uint64_t> out;
  if (!report.known) return out;
  for (const FullscreenWindow& w : report.windows) {
    const int64_t wx0 = w.bounds.x, wy0 = w.bounds.y;
    const int64_t wx1 = wx0 + w.bounds.w, wy1 = wy0 + w.bounds.h;
    const StageSlot* most = nullptr;
    int64_t most_area = 0;
    bool covers_one = false;
    for (const StageSlot& slot : slots) {
      const auto x0 = static_cast<int64_t>(slot.x), y0 = static_cast<int64_t>(slot.y);
      const auto x1 = x0 + static_cast<int64_t>(slot.w), y1 = y0 + static_cast<int64_t>(slot.h);
      if (wx0 <= x0 && wy0 <= y0 && wx1 >= x1 && wy1 >= y1) {
        out.try_emplace(slot.label, w.id);
        covers_one = true;
      }
      const int64_t area = overlap(x0, x1, wx0, wx1) * overlap(y0, y1, wy0, wy1);
      if (area > most_area) {
        most_area = area;
        most = &slot;
      }
    }
    if (!covers_one && most) out.try_emplace(most->label, w.id);
  }
  return out;
}

DisplaySignal display_signal(const std::vector<StageSlot>& slots, const std::string& label,
                             const FullscreenReport& report) {
  if (!report.known) return DisplaySignal::Unknown;
  return fullscreen_by_label(slots, report).contains(label) ? DisplaySignal::Fullscreen
                                                            : DisplaySignal::Clear;
}

void on_fullscreen_report(Host& host, AppState& state, const FullscreenReport& report) {
  state.step_aside.with([&](StepAside& s) { s.report = report; });
  apply(host, state, false);
}

void reapply_step_aside(Host& host, AppState& state) {
  apply(host, state, true);
}

void set_step_aside(Host& host, AppState& state, bool on) {
  state.step_aside.with([&](StepAside& s) { s.enabled = on; });
  apply(host, state, false);
}

bool show_anyway(Host& host, AppState& state, const std::string& label) {
  const std::vector<StageSlot> slots = state.stage_slots.copy();
  const bool held = state.step_aside.with([&](StepAside& s) {
    if (!s.away.contains(label)) return false;
    const auto window = lookup(fullscreen_by_label(slots, s.report), label);
    if (!window) return false;
    s.shown_anyway[label] = *window;
    return true;
  });
  if (held) apply(host, state, false);
  return held;
}

bool stepped_aside(AppState& state, const std::string& label) {
  return state.step_aside.with([&](StepAside& s) { return s.away.contains(label); });
}

}  // namespace wispkins
