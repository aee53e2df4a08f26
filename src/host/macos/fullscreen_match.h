#pragma once
// Borderless full-screen windows: a window of the active application whose bounds are exactly a screen's
// frame. Plain C++, so it is checked on every platform.
#include <cstdint>
#include <vector>

#include "host/host.h"
#include "host/macos/geometry.h"

namespace wispkins::macos {

// A window as the window server lists it: its number, layer and bounds in points with the origin at the
// primary screen's top-left corner and y growing downwards.
struct ListedWindow {
  uint64_t number = 0;
  int64_t layer = 0;
  bool active_application = false;  // belongs to the frontmost application, which is not the shell
  double x = 0, y = 0, w = 0, h = 0;
};

// The report for these windows on these screens (the primary screen first): every window of the active
// application on the normal layer that covers one screen exactly, with that screen's display as its bounds.
FullscreenReport borderless_fullscreen(const std::vector<ListedWindow>& windows,
                                       const std::vector<ScreenFrame>& screens);

}  // namespace wispkins::macos
