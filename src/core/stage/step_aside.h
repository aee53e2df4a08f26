#pragma once
// Stepping aside: a stage window leaves a display while another application is full screen and active on it,
// and comes back when that ends. Run-time state only; main thread only.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "host/host.h"

namespace wispkins {

// What is known about one display: a full-screen application is active on it, none is, or the platform
// cannot tell.
enum class DisplaySignal { Clear, Fullscreen, Unknown };

// The full-screen window on each display, by the label of the display's stage window. A window is on every
// display it wholly covers; one that covers none is on the display it overlaps most.
std::map<std::string, uint64_t> fullscreen_by_label(const std::vector<StageSlot>& slots,
                                                    const FullscreenReport& report);
DisplaySignal display_signal(const std::vector<StageSlot>& slots, const std::string& label,
                             const FullscreenReport& report);

// The host's latest report: stage windows step aside or come back to match it.
void on_fullscreen_report(Host& host, AppState& state, const FullscreenReport& report);

// After a layout: windows it created or showed again step aside again where they should.
void reapply_step_aside(Host& host, AppState& state);

// The page's choice, on by default; off brings every stage window back.
void set_step_aside(Host& host, AppState& state, bool on);

// The user asked to see the window `label` although it stepped aside: it stays shown until the full-screen
// window it stepped aside for goes. False when it was not stepped aside.
bool show_anyway(Host& host, AppState& state, const std::string& label);

// Whether the window `label` is hidden because it stepped aside.
bool stepped_aside(AppState& state, const std::string& label);

}  // namespace wispkins
