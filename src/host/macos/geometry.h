#pragma once
// AppKit describes screens in points with the origin at the bottom-left of the primary screen and y growing
// upwards, and each screen has its own backing scale. The seam speaks in one desktop space of physical
// pixels with the origin at the top-left. This map converts between the two. It is plain C++ so the maths
// can be checked anywhere.
//
// Layout: the primary screen keeps its own origin scaled by its own factor. Every further screen is placed
// next to the nearest screen placed before it: an edge it shares with that screen in points is shared in
// pixels too, and the distance or offset along an axis is scaled by the anchor's factor. Touching screens
// therefore touch in pixels even when their scales differ, and inside each screen a pixel is one backing
// pixel of that screen. Everything that crosses the seam (displays, pointer, window positions) goes through
// the same map, so a pointer position minus a window position divided by the window's scale gives the
// pointer in the window's points.
#include <cstddef>
#include <optional>
#include <vector>

#include "host/host.h"

namespace wispkins::macos {

// A screen as AppKit reports it: the frame in points (bottom-left origin, y up) and its backing scale.
struct ScreenFrame {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  double scale = 1.0;
};

// A point in AppKit's global space (points, y up).
struct AppKitPoint {
  double x = 0;
  double y = 0;
  bool operator==(const AppKitPoint&) const = default;
};

class DesktopMap {
 public:
  // The primary screen first, as AppKit enumerates them.
  explicit DesktopMap(std::vector<ScreenFrame> screens);

  // One display per screen, in the same order.
  const std::vector<Display>& displays() const { return displays_; }

  // The screen that holds an AppKit point (left and top edges inside, right and bottom outside), or none.
  std::optional<std::size_t> screen_at(AppKitPoint p) const;
  // The display that holds a physical point, or none.
  std::optional<std::size_t> display_at(PhysicalPoint p) const;

  // Conversions through the screen that holds the point, or the nearest screen when none does.
  PhysicalPoint to_physical(AppKitPoint p) const;
  AppKitPoint to_appkit(PhysicalPoint p) const;

  // A length in physical pixels on the screen with this index, in points, and back.
  double to_points(std::size_t screen, double pixels) const;

 private:
  std::size_t nearest_screen(AppKitPoint p) const;
  std::size_t nearest_display(PhysicalPoint p) const;

  std::vector<ScreenFrame> screens_;
  double primary_top_ = 0;  // AppKit y of the primary screen's top edge
  std::vector<Display> displays_;
};

}  // namespace wispkins::macos
