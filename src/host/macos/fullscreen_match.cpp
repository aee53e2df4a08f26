#include "host/macos/fullscreen_match.h"

#include <cmath>

namespace wispkins::macos {

FullscreenReport borderless_fullscreen(const std::vector<ListedWindow>& windows,
                                       const std::vector<ScreenFrame>& screens) {
  FullscreenReport report{.known = true, .windows = {}};
  if (screens.empty()) return report;
  const DesktopMap map(screens);
  // The window server's y runs down from the primary screen's top; AppKit's runs up from its bottom.
  const double primary_top = screens.front().y + screens.front().h;
  const auto near = [](double a, double b) { return std::abs(a - b) < 1.0; };
  for (const ListedWindow& w : windows) {
    if (!w.active_application || w.layer != 0) continue;  // menus, the Dock, panels and other apps' windows
    for (std::size_t i = 0; i < screens.size(); ++i) {
      const ScreenFrame& s = screens[i];
      const double top = primary_top - (s.y + s.h);
      if (near(w.x, s.x) && near(w.y, top) && near(w.w, s.w) && near(w.h, s.h)) {
        const Display& d = map.displays()[i];
        report.windows.push_back(FullscreenWindow{.id = w.number, .bounds = {d.x, d.y, d.w, d.h}});
        break;
      }
    }
  }
  return report;
}

}  // namespace wispkins::macos
