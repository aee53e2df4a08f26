// Input regions: the part of each stage window that takes clicks, as the core hands it to a host that has
// them, and the watcher on such a host.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/stage/stage.h"
#include "support/fake_host.h"

namespace wispkins {
namespace {

using test::FakeHost;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A pixel counts when its position divided by the scale lies within the rectangle, both edges
// included. So an axis runs from the scaled start rounded up to the scaled end rounded down, and
// its size is last minus first plus one: 100 to 220 gives 121, and at scale 2, 200 to 440 gives
// 241. The edges are scaled before the pixels are counted; doubling a finished 121 would give 242.
TEST(InputRegionFor, EveryPixelTheHitTestCountsAndNoOther) {
  struct Case {
    const char* name;
    std::vector<RectIn> regions;
    double scale;
    std::vector<PhysicalRect> want;
  };
  // Starts left of or above the window are cut at 0: x from -20 to 10 leaves pixels 0 to 10, which
  // are 11. An infinite end stops at pixel 1 << 24, hence the extra one in that width. A rectangle
  // that holds no pixel is dropped, and the ones after it are still converted.
  const std::vector<Case> cases = {
      {"edges inside: 120 wide covers 121 pixels", {{100, 100, 120, 120}}, 1.0, {{100, 100, 121, 121}}},
      {"scale 2 doubles every edge", {{100, 100, 120, 120}}, 2.0, {{200, 200, 241, 241}}},
      {"fractional scale rounds inwards", {{10, 10, 10, 10}}, 1.5, {{15, 15, 16, 16}}},
      {"fractional edges keep whole pixels inside", {{10.5, 20.25, 2, 1}}, 1.0, {{11, 21, 2, 1}}},
      {"zero size on whole pixels is one pixel", {{7, 8, 0, 0}}, 1.0, {{7, 8, 1, 1}}},
      {"zero size between pixels is nothing", {{7.5, 8, 0, 0}}, 1.0, {}},
      {"negative size is nothing", {{50, 50, -10, 10}}, 1.0, {}},
      {"left of and above the window is cut off", {{-20, -5, 30, 10}}, 1.0, {{0, 0, 11, 6}}},
      {"wholly left of the window is nothing", {{-50, 0, 20, 20}}, 1.0, {}},
      {"not a number is left out", {{kNaN, 0, 10, 10}, {0, 0, 1, 1}}, 1.0, {{0, 0, 2, 2}}},
      {"infinite extent is clamped far away", {{0, 0, kInf, 5}}, 1.0, {{0, 0, (1u << 24) + 1, 6}}},
      {"starting at infinity is nothing", {{kInf, 0, 1, 1}}, 1.0, {}},
      {"several rectangles stay apart, in order",
       {{0, 0, 1, 1}, {30, 40, 2, 2}},
       1.0,
       {{0, 0, 2, 2}, {30, 40, 3, 3}}},
      {"no regions: nothing takes clicks", {}, 1.0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const InputRegion region = input_region_for(c.regions, c.scale);
    // An empty list must come back as not whole too: no rectangles means no clicks, while whole
    // means the window takes them all.
    EXPECT_FALSE(region.whole);
    EXPECT_EQ(region.rects, c.want);
  }
}

// The pixels of an input region are exactly those the polling watcher would have let the pointer in on.
TEST(InputRegionFor, AgreesWithThePointerTestPixelByPixel) {
  const std::vector<RectIn> regions = {{3.3, 4.7, 5.1, 2.2}, {20, 0, 0.5, 3}};
  // At each scale both rectangles lie well inside the 60 by 40 grid (at scale 2 the furthest edge
  // is 20.5 * 2 = 41), so the pixels just past their edges are compared as well.
  for (double scale : {1.0, 1.25, 2.0}) {
    const InputRegion region = input_region_for(regions, scale);
    for (int py = 0; py < 40; ++py) {
      for (int px = 0; px < 60; ++px) {
        const double lx = px / scale, ly = py / scale;
        bool hit = false;
        for (const RectIn& r : regions)
          hit = hit || (r.x <= lx && lx <= r.x + r.w && r.y <= ly && ly <= r.y + r.h);
        bool in = false;
        // The hit test above includes both edges in window points; this one leaves out the far
        // edge in pixels. At scale 1 the first rectangle spans 3.3 to 8.4, which is pixels 4 to 8,
        // or x 4 with width 5.
        for (const PhysicalRect& r : region.rects) {
          in = in || (r.x <= px && px < r.x + static_cast<int>(r.w) && r.y <= py &&
                      py < r.y + static_cast<int>(r.h));
        }
        ASSERT_EQ(in, hit) << "pixel " << px << "," << py << " at scale " << scale;
      }
    }
  }
}

// Home on the left, overlay-1 on the right at scale 2, on a host with input regions.
struct InputRegions : ::testing::Test {
  FakeHost host;
  AppState state;

  void SetUp() override {
    // Has to be set before the layout, which already chooses between sending regions and switching
    // pass-through.
    host.input_regions = true;
    host.add_window("main");
    host.display_list = {{0, 0, 1920, 1080, 1.0}, {1920, 0, 1280, 1024, 2.0}};
    host.primary = host.display_list[0];
    layout_stage(host, state);
    // The layout creates overlay-1, so its scale cannot be set any earlier.
    host.windows.at("overlay-1").scale = 2.0;
  }

  std::vector<std::string> calls_starting(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& c : host.calls) {
      if (c.starts_with(prefix)) out.push_back(c);
    }
    return out;
  }
};

TEST_F(InputRegions, TheLayoutGivesEveryWindowItsRegionInsteadOfIgnoringThePointer) {
  // No page has declared anything yet, so both regions go out without rectangles and clicks pass
  // through.
  EXPECT_EQ(calls_starting("region "), (std::vector<std::string>{"region main", "region overlay-1"}));
  EXPECT_EQ(calls_starting("ignore "), std::vector<std::string>{});

  // A layout after the pages declared their regions hands them on again, scaled for each window.
  update_hit_region(host, state, "main", {100, 100, 120, 120});
  update_hit_region(host, state, "overlay-1", {10, 10, 5, 5});
  host.calls.clear();
  layout_stage(host, state);
  // At scale 2 the overlay's 10 to 15 points become pixels 20 to 30, which are 11.
  EXPECT_EQ(calls_starting("region "),
            (std::vector<std::string>{"region main 100,100+121x121", "region overlay-1 20,20+11x11"}));
}

TEST_F(InputRegions, WhatTheCoreSendsForEachChange) {
  struct Step {
    const char* name;
    std::function<void()> act;
    std::vector<std::string> want;
  };
  // The steps share one host and one state and run in this order, each relying on what the earlier
  // ones left behind. Moving or removing one changes what the later ones must expect: the end of
  // the drag, for instance, sends back the regions declared before and during it.
  const std::vector<Step> steps = {
      {"the home page declares its character",
       [&] {
         update_hit_region(host, state, "main", {100, 100, 120, 120});
       },
       {"region main 100,100+121x121"}},
      {"the overlay declares two places, in its own points at scale 2",
       [&] {
         update_hit_regions(host, state, "overlay-1", {{0, 0, 10, 10}, {50.5, 60, 1, 1}});
       },
       {"region overlay-1 0,0+21x21 101,120+3x3"}},
      {"a window outside the stage gets nothing",
       [&] {
         update_hit_region(host, state, "settings", {0, 0, 9, 9});
       },
       {}},
      {"a drag starts: every stage window takes every click",
       [&] { ASSERT_TRUE(cross_drag(host, state, "main", "right", json::object(), 0.5)); },
       {"region main whole", "region overlay-1 whole"}},
      {"the character moves during the drag: still whole",
       [&] {
         // The new place is stored although the window stays whole. It shows when the drag ends: 5
         // to 6 points at scale 2 are pixels 10 to 12, sent as 10,10+3x3.
         update_hit_region(host, state, "overlay-1", {5, 5, 1, 1});
       },
       {"region overlay-1 whole"}},
      {"handed on again in the same drag: nothing changes",
       [&] { ASSERT_TRUE(cross_drag(host, state, "overlay-1", "left", json::object(), 0.5)); },
       {}},
      {"the drag ends: back to the hit regions",
       [&] { end_cross_drag(host, state); },
       {"region main 100,100+121x121", "region overlay-1 10,10+3x3"}},
      {"ending it again changes nothing", [&] { end_cross_drag(host, state); }, {}},
      {"an empty list: clicks pass everywhere",
       [&] { update_hit_regions(host, state, "main", {}); },
       {"region main"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    host.calls.clear();
    // A failed ASSERT inside a step leaves just its lambda, so the calls are still compared below.
    step.act();
    EXPECT_EQ(calls_starting("region "), step.want);
  }
  EXPECT_EQ(host.windows.at("overlay-1").input_region, (InputRegion{false, {{10, 10, 3, 3}}}));
}

TEST_F(InputRegions, TheWatcherFollowsThePointerButNeverSwitchesPassThrough) {
  update_hit_region(host, state, "main", {100, 100, 120, 120});
  listen_for_cursor(state, "main", true);
  listen_for_cursor(state, "overlay-1", true);
  // One watcher state serves all the cases, as in a running program, so each tick starts from what
  // the previous one remembered.
  WatcherState watcher;
  struct Case {
    const char* name;
    PhysicalPoint pointer;
    json main, overlay;
  };
  const json off_main = json::array({-100000, -100000, "main"});
  const json off_overlay = json::array({-100000, -100000, "overlay-1"});
  // Positions arrive in the window's own points: 1930,20 is 10,20 pixels into overlay-1, which
  // starts at 1920, and scale 2 makes that 5,10. A window the pointer is not over hears the
  // far-off position instead.
  const std::vector<Case> cases = {
      {"on the character", {150, 150}, json::array({150, 150, "main"}), off_overlay},
      {"beside it", {600, 400}, json::array({600, 400, "main"}), off_overlay},
      {"on the overlay's display", {1930, 20}, off_main, json::array({5, 10, "overlay-1"})},
      // Without a global pointer the host knows it only over the shell's windows.
      {"over no stage window", kPointerNowhere, off_main, off_overlay},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.calls.clear();
    host.clear_sent();
    host.pointer = c.pointer;
    watcher_tick(host, state, watcher);
    EXPECT_EQ(calls_starting("ignore "), std::vector<std::string>{});
    std::map<std::string, json> cursor;
    // A window that got no event would read as null below and fail, so both must hear from each
    // tick, even when their position has not changed.
    for (const auto& e : host.sent_named("cursor")) cursor[e.target] = e.payload;
    EXPECT_EQ(cursor["main"], c.main);
    EXPECT_EQ(cursor["overlay-1"], c.overlay);
  }
}

// The same pages on a host without input regions: nothing is sent as a region, the watcher switches.
TEST(InputRegionsAbsent, AHostWithoutThemIsSwitchedByTheWatcher) {
  FakeHost host;
  AppState state;
  host.add_window("main");
  host.display_list = {{0, 0, 1920, 1080, 1.0}};
  layout_stage(host, state);
  update_hit_region(host, state, "main", {100, 100, 120, 120});
  // A single display has no neighbour, so the hand-off is refused; it must not send a region on
  // the way either.
  ASSERT_FALSE(cross_drag(host, state, "main", "left", json::object(), 0.5));
  host.pointer = PhysicalPoint{150, 150};
  WatcherState watcher;
  watcher_tick(host, state, watcher);
  for (const std::string& c : host.calls) EXPECT_FALSE(c.starts_with("region ")) << c;
  // The layout turned pass-through on. The pointer at 150,150 lies inside the region from 100 to
  // 220, so the tick has to switch it off.
  EXPECT_EQ(host.windows.at("main").ignoring, false);
  EXPECT_FALSE(host.windows.at("main").input_region);
}

}  // namespace
}  // namespace wispkins
