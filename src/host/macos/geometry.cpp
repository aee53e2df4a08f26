/*
 * Builds a pixel layout from AppKit's screen frames once, in the constructor, and converts points
 * and lengths through it afterwards. Screens are first flipped to a y-down space in points, then
 * placed one at a time against a neighbour that already has its pixel position. `screens_` and
 * `displays_` share their indices, so a lookup in one space gives the matching entry in the other.
 * Points outside all screens are converted through the nearest one.
 */
#include "host/macos/geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace wispkins::macos {
namespace {

// A screen in points with a top-left origin (y down), the space the layout is computed in.
struct Box {
  double left = 0;
  double top = 0;
  double w = 0;
  double h = 0;
  double scale = 1.0;
};

// Distance between two intervals on one axis, 0 when they touch or overlap. A length of 0 makes
// the second one a point: from a screen spanning 0 to 1440, the point 1500 is 60 away.
double gap(double a_start, double a_len, double b_start, double b_len) {
  if (b_start >= a_start + a_len) return b_start - (a_start + a_len);
  if (b_start + b_len <= a_start) return a_start - (b_start + b_len);
  return 0;
}

// One axis of a screen placed against its anchor: beyond either edge the gap in points is scaled by the
// anchor, so a shared edge stays shared; overlapping, the offset from the anchor's start is.
double place_axis(double anchor_start, double anchor_len, double anchor_px, double anchor_px_len, double k,
                  double start, double len, double px_len) {
  if (start >= anchor_start + anchor_len)
    return anchor_px + anchor_px_len + (start - (anchor_start + anchor_len)) * k;
  if (start + len <= anchor_start) return anchor_px - px_len - (anchor_start - (start + len)) * k;
  return anchor_px + (start - anchor_start) * k;
}

// Rounds to the nearest integer, halves away from zero; callers that need the pixel containing a
// point floor first.
int32_t to_int(double v) {
  return static_cast<int32_t>(std::lround(v));
}
// Clamps before the cast, as a negative length would otherwise become a huge unsigned one.
uint32_t to_size(double v) {
  return static_cast<uint32_t>(std::max(0L, std::lround(v)));
}
// Zero, negative, infinite and NaN scales become 1. The conversions to points divide by the scale
// and rely on this.
double usable_scale(double k) {
  return k > 0 && std::isfinite(k) ? k : 1.0;
}

}  // namespace

DesktopMap::DesktopMap(std::vector<ScreenFrame> screens) : screens_(std::move(screens)) {
  // Must come before the boxes are built, since they copy the scale.
  for (auto& s : screens_) s.scale = usable_scale(s.scale);
  if (screens_.empty()) return;
  primary_top_ = screens_[0].y + screens_[0].h;

  std::vector<Box> boxes;
  for (const auto& s : screens_) boxes.push_back({s.x, primary_top_ - (s.y + s.h), s.w, s.h, s.scale});

  // All pixel sizes are set before any further screen is placed: place_axis needs the anchor's
  // size and, for a screen to the left or above, that screen's own.
  displays_.assign(boxes.size(), Display{});
  std::vector<bool> placed(boxes.size(), false);
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    displays_[i].w = to_size(boxes[i].w * boxes[i].scale);
    displays_[i].h = to_size(boxes[i].h * boxes[i].scale);
    displays_[i].scale = boxes[i].scale;
  }
  displays_[0].x = to_int(boxes[0].left * boxes[0].scale);
  displays_[0].y = to_int(boxes[0].top * boxes[0].scale);
  placed[0] = true;

  // Each round places exactly one screen, so one round fewer than there are screens suffices. A
  // screen placed in one round can be the anchor in the next, which lets a row of screens grow
  // outwards from the primary one.
  for (std::size_t round = 1; round < boxes.size(); ++round) {
    // The unplaced screen nearest to a placed one; on equal distances the earlier screen and anchor win.
    std::size_t best = 0, anchor = 0;
    double best_distance = std::numeric_limits<double>::infinity();
    for (std::size_t s = 0; s < boxes.size(); ++s) {
      if (placed[s]) continue;
      for (std::size_t a = 0; a < boxes.size(); ++a) {
        if (!placed[a]) continue;
        // Horizontal and vertical gaps are added, so a screen that only touches at a corner has
        // distance 0 as well.
        const double d = gap(boxes[a].left, boxes[a].w, boxes[s].left, boxes[s].w) +
                         gap(boxes[a].top, boxes[a].h, boxes[s].top, boxes[s].h);
        if (d < best_distance) {
          best_distance = d;
          best = s;
          anchor = a;
        }
      }
    }
    const Box& a = boxes[anchor];
    const Box& s = boxes[best];
    const Display& ad = displays_[anchor];
    Display& sd = displays_[best];
    // With an anchor 1440 points wide at scale 2, a screen starting at 1440 lands at pixel 2880.
    // One of 1920 points at scale 1 ending at the anchor's left edge 0 lands at 0 - 1920 = -1920.
    sd.x = to_int(place_axis(a.left, a.w, ad.x, ad.w, a.scale, s.left, s.w, sd.w));
    sd.y = to_int(place_axis(a.top, a.h, ad.y, ad.h, a.scale, s.top, s.h, sd.h));
    placed[best] = true;
  }
}

std::optional<std::size_t> DesktopMap::screen_at(AppKitPoint p) const {
  const double top_down = primary_top_ - p.y;
  for (std::size_t i = 0; i < screens_.size(); ++i) {
    const auto& s = screens_[i];
    const double top = primary_top_ - (s.y + s.h);
    // On a primary screen 900 points high, y 900 becomes 0 from the top and is inside, while y 0
    // becomes 900 and is outside.
    if (p.x >= s.x && p.x < s.x + s.w && top_down >= top && top_down < top + s.h) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> DesktopMap::display_at(PhysicalPoint p) const {
  for (std::size_t i = 0; i < displays_.size(); ++i) {
    const auto& d = displays_[i];
    // The sum is widened to 64 bits so that a negative origin and an unsigned width add up
    // correctly: -1920 and 1920 end at 0.
    if (p.x >= d.x && p.x < static_cast<int64_t>(d.x) + d.w && p.y >= d.y &&
        p.y < static_cast<int64_t>(d.y) + d.h) {
      return i;
    }
  }
  return std::nullopt;
}

// Needs no flip of y, because distances are the same in either direction. Equal distances go to
// the earlier screen. Without screens it returns 0, which is no valid index, so callers rule out
// an empty map first.
std::size_t DesktopMap::nearest_screen(AppKitPoint p) const {
  std::size_t best = 0;
  double best_distance = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < screens_.size(); ++i) {
    const auto& s = screens_[i];
    const double d = gap(s.x, s.w, p.x, 0) + gap(s.y, s.h, p.y, 0);
    if (d < best_distance) {
      best_distance = d;
      best = i;
    }
  }
  return best;
}

std::size_t DesktopMap::nearest_display(PhysicalPoint p) const {
  std::size_t best = 0;
  double best_distance = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < displays_.size(); ++i) {
    const auto& d = displays_[i];
    const double dist = gap(d.x, d.w, p.x, 0) + gap(d.y, d.h, p.y, 0);
    if (dist < best_distance) {
      best_distance = dist;
      best = i;
    }
  }
  return best;
}

PhysicalPoint DesktopMap::to_physical(AppKitPoint p) const {
  if (screens_.empty()) return PhysicalPoint{to_int(std::floor(p.x)), to_int(std::floor(primary_top_ - p.y))};
  const std::size_t i = screen_at(p).value_or(nearest_screen(p));
  const auto& s = screens_[i];
  const auto& d = displays_[i];
  const double top = primary_top_ - (s.y + s.h);
  // Floor, so a point inside a pixel names that pixel.
  return PhysicalPoint{to_int(d.x + std::floor((p.x - s.x) * s.scale)),
                       to_int(d.y + std::floor((primary_top_ - p.y - top) * s.scale))};
}

// Gives the top-left corner of the pixel, so pixel (20, 20) of that same screen returns as (10,
// 890) and the fraction floored away is not recovered.
AppKitPoint DesktopMap::to_appkit(PhysicalPoint p) const {
  if (screens_.empty()) return AppKitPoint{static_cast<double>(p.x), primary_top_ - p.y};
  const std::size_t i = display_at(p).value_or(nearest_display(p));
  const auto& s = screens_[i];
  const auto& d = displays_[i];
  const double top = primary_top_ - (s.y + s.h);
  const double left = s.x + (p.x - d.x) / s.scale;
  const double top_down = top + (p.y - d.y) / s.scale;
  return AppKitPoint{left, primary_top_ - top_down};
}

double DesktopMap::to_points(std::size_t screen, double pixels) const {
  // An index beyond the screens, as with an empty map, counts as scale 1.
  if (screen >= screens_.size()) return pixels;
  return pixels / screens_[screen].scale;
}

}  // namespace wispkins::macos
