// AppKit screens (points, bottom-left origin, per-screen scale) mapped into the seam's physical desktop.
#include "host/macos/geometry.h"

#include <gtest/gtest.h>

namespace wispkins::macos {
namespace {

struct LayoutCase {
  const char* name;
  std::vector<ScreenFrame> screens;
  std::vector<Display> expected;
};

class DesktopLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(DesktopLayout, PlacesEveryScreenInOnePixelSpace) {
  const DesktopMap map(GetParam().screens);
  EXPECT_EQ(map.displays(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Screens, DesktopLayout,
    ::testing::Values(
        LayoutCase{"RetinaAlone", {{0, 0, 1440, 900, 2}}, {{0, 0, 2880, 1800, 2}}},
        // Bottom edges aligned: the second screen reaches 180 points above the primary's top.
        LayoutCase{"PlainScreenRightOfRetina",
                   {{0, 0, 1440, 900, 2}, {1440, 0, 1920, 1080, 1}},
                   {{0, 0, 2880, 1800, 2}, {2880, -360, 1920, 1080, 1}}},
        LayoutCase{"ScreenLeftOfPrimary",
                   {{0, 0, 1280, 800, 1}, {-1920, 0, 1920, 1080, 1}},
                   {{0, 0, 1280, 800, 1}, {-1920, -280, 1920, 1080, 1}}},
        LayoutCase{"ScreenAbovePrimary",
                   {{0, 0, 1440, 900, 2}, {100, 900, 1280, 800, 1}},
                   {{0, 0, 2880, 1800, 2}, {200, -800, 1280, 800, 1}}},
        LayoutCase{"ScreenBelowPrimary",
                   {{0, 0, 1280, 800, 1}, {0, -768, 1024, 768, 1}},
                   {{0, 0, 1280, 800, 1}, {0, 800, 1024, 768, 1}}},
        // The third screen touches the second, not the primary: it is placed against the second.
        LayoutCase{"ChainOfMixedScales",
                   {{0, 0, 1440, 900, 2}, {1440, 0, 1920, 900, 1}, {3360, 0, 1440, 900, 2}},
                   {{0, 0, 2880, 1800, 2}, {2880, 0, 1920, 900, 1}, {4800, 0, 2880, 1800, 2}}},
        // A gap between screens is kept, scaled by the screen placed before.
        LayoutCase{"GapRightOfRetina",
                   {{0, 0, 1440, 900, 2}, {1500, 0, 1024, 768, 1}},
                   {{0, 0, 2880, 1800, 2}, {3000, 264, 1024, 768, 1}}},
        LayoutCase{"ScaleZeroCountsAsOne", {{0, 0, 800, 600, 0}}, {{0, 0, 800, 600, 1}}},
        LayoutCase{"NoScreens", {}, {}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(DesktopPointer, NamesThePixelUnderTheMouseOnEachScreen) {
  const DesktopMap map({{0, 0, 1440, 900, 2}, {1440, 0, 1920, 1080, 1}});
  struct Case {
    AppKitPoint in;
    PhysicalPoint out;
    std::optional<std::size_t> screen;
  };
  for (const Case& c : std::vector<Case>{
           {{0, 900}, {0, 0}, 0},              // top-left corner of the primary
           {{100.25, 800}, {200, 200}, 0},     // half-point steps are backing pixels
           {{1439.75, 0.5}, {2879, 1799}, 0},  // last pixel of the primary
           {{1440, 500}, {2880, 220}, 1},      // the shared edge belongs to the right-hand screen
           {{3359, 1080}, {4799, -360}, 1},    // top-right corner of the second screen
       }) {
    EXPECT_EQ(map.screen_at(c.in), c.screen) << c.in.x << "," << c.in.y;
    EXPECT_EQ(map.to_physical(c.in), c.out) << c.in.x << "," << c.in.y;
    EXPECT_EQ(map.display_at(c.out), c.screen) << c.in.x << "," << c.in.y;
  }
  EXPECT_EQ(map.screen_at({-1, 10}), std::nullopt);
  EXPECT_EQ(map.screen_at({10, 0}), std::nullopt);  // the primary's bottom edge lies outside it
}

TEST(DesktopPointer, PhysicalPointsSurviveTheRoundTrip) {
  const DesktopMap map({{0, 0, 1440, 900, 2}, {1440, 0, 1920, 1080, 1}, {-1280, 900, 1280, 1024, 1}});
  for (const auto& d : map.displays()) {
    for (const PhysicalPoint p :
         {PhysicalPoint{d.x, d.y}, PhysicalPoint{d.x + 1, d.y + 3},
          PhysicalPoint{static_cast<int32_t>(d.x + d.w - 1), static_cast<int32_t>(d.y + d.h - 1)}}) {
      EXPECT_EQ(map.to_physical(map.to_appkit(p)), p) << p.x << "," << p.y;
    }
  }
}

TEST(DesktopPointer, WindowAndPointerGiveLogicalPointsOfTheWindow) {
  // What the pointer watcher computes: (pointer - window) / scale is the pointer in the window's points.
  const DesktopMap map({{0, 0, 1440, 900, 2}, {1440, 0, 1920, 1080, 1}});
  const PhysicalPoint window = map.to_physical({1440, 1080});  // a window at the second screen's top-left
  const PhysicalPoint pointer = map.to_physical({1540, 1030});
  EXPECT_EQ(pointer.x - window.x, 100);
  EXPECT_EQ(pointer.y - window.y, 50);
  const PhysicalPoint home = map.to_physical({0, 900});
  const PhysicalPoint on_home = map.to_physical({10, 880});
  EXPECT_DOUBLE_EQ((on_home.x - home.x) / map.displays()[0].scale, 10);
  EXPECT_DOUBLE_EQ((on_home.y - home.y) / map.displays()[0].scale, 20);
}

TEST(DesktopPointer, PointsOffEveryScreenUseTheNearestOne) {
  const DesktopMap map({{0, 0, 1440, 900, 2}, {1440, 0, 1920, 1080, 1}});
  EXPECT_EQ(map.to_physical({4000, 500}), (PhysicalPoint{2880 + 2560, 220}));
  EXPECT_EQ(map.to_appkit({-20, 0}), (AppKitPoint{-10, 900}));
}

}  // namespace
}  // namespace wispkins::macos
