#pragma once
// Stage windows per display, neighbours, hit regions, the pointer and display watcher, drag hand-off.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "host/host.h"

namespace wispkins {

// Creates one stage window; its page is the active content when a version is active, else the bootstrap page.
Status build_stage_window(Host& host, const std::string& label);

// How long an overlay whose display went away stays (hidden) for its page to send the character home.
inline constexpr std::chrono::milliseconds kRecallGrace{1000};

// Matches stage windows to displays; main thread only.
void layout_stage(Host& host, AppState& state);

struct Neighbors {
  std::optional<std::string> left;
  std::optional<std::string> right;
  bool operator==(const Neighbors&) const = default;
};
Neighbors find_neighbors(const std::vector<StageSlot>& slots, const StageSlot& own);

void recall(Host& host, AppState& state);
// `caller` is the label of the window that sends the character; an overlay that is closing is closed soon
// after.
void send_home(Host& host, AppState& state, const std::string& caller, const json& payload);
void set_overlay_top(Host& host, AppState& state, bool on);
// Members in the order label, isHome, neighbors{left, right}.
json get_window_config(AppState& state, const std::string& label);

// The page of window `label` has added its first "cursor" listener (`on`) or removed its last one. The
// watcher sends that event only to windows whose page listens: to any other page it would be work without an
// effect.
void listen_for_cursor(AppState& state, const std::string& label, bool on);

// Each replaces the window's hit regions and, on a host with input regions, the part of it that takes clicks.
void update_hit_region(Host& host, AppState& state, const std::string& label, const RectIn& rect);
void update_hit_regions(Host& host, AppState& state, const std::string& label, std::vector<RectIn> regions);

// The window where the drag began keeps the pointer until the release, whichever window draws the character:
// it reports each pointer move with drag_move, which the adopting window hears as "drag-move" in its own
// pixels, and the drag's end reaches the adopting window as "drag-end".
bool cross_drag(Host& host, AppState& state, const std::string& label, const std::string& dir,
                const json& payload, double entry_frac_y);
// `x`, `y` in the logical pixels of window `label`; true when the adopting window was sent the move.
bool drag_move(Host& host, AppState& state, const std::string& label, double x, double y);
void end_cross_drag(Host& host, AppState& state);

// The physical pixels of a window at `scale` that the watcher's hit test counts as inside `regions` (every
// edge inside), as rectangles from the window's top-left corner; what lies left of or above the window is
// left out.
InputRegion input_region_for(const std::vector<RectIn>& regions, double scale);

// On a host with input regions: hands the stage window `label` (every stage window) the part that takes
// clicks, the whole window during a drag, else its hit regions. Windows outside the stage are left alone.
// Main thread.
void apply_input_region(Host& host, AppState& state, const std::string& label);
void apply_input_regions(Host& host, AppState& state);

// Watcher-local state, kept for the whole life of the watcher.
struct WatcherState {
  uint32_t tick = 0;
  std::optional<std::string> signature;
  std::map<std::string, bool> ignoring;  // label -> true when last set to ignore the pointer
  std::map<std::string, bool> idle;      // label -> true when last set idle
  std::set<std::string> shown;           // labels whose window has shown something; they stay shown
};

std::string display_signature(const std::vector<Display>& displays);

// One tick's work; runs on the main thread.
void watcher_tick(Host& host, AppState& state, WatcherState& watcher);

// Starts the watcher: a main-loop timer that ticks every 30 ms for the rest of the run.
Host::TimerId start_watcher(Host& host, AppState& state);

}  // namespace wispkins
