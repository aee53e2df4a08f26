// Borderless full-screen windows on macOS: which listed windows count, and on which display.
#include "host/macos/fullscreen_match.h"

#include <gtest/gtest.h>

namespace wispkins::macos {
namespace {

// A Retina primary screen and a plain one to its right, bottom edges aligned (its top is 180 points higher).
const std::vector<ScreenFrame> kScreens = {{0, 0, 1440, 900, 2}, {1440, 0, 1920, 1080, 1}};
const PhysicalRect kPrimary{0, 0, 2880, 1800};
const PhysicalRect kSecond{2880, -360, 1920, 1080};

TEST(BorderlessFullscreen, OnlyTheActiveApplicationsNormalWindowsThatFillAScreenCount) {
  const struct {
    const char* what;
    ListedWindow window;
    std::vector<FullscreenWindow> want;
  } cases[] = {
      {"fills the primary screen", {7, 0, true, 0, 0, 1440, 900}, {{7, kPrimary}}},
      {"fills the second screen (window-server y runs down)",
       {8, 0, true, 1440, -180, 1920, 1080},
       {{8, kSecond}}},
      {"within a point of it", {9, 0, true, 0.4, -0.3, 1440.5, 900}, {{9, kPrimary}}},
      {"a large window that leaves the menu bar", {7, 0, true, 0, 25, 1440, 875}, {}},
      {"fills a screen but belongs to an inactive application", {7, 0, false, 0, 0, 1440, 900}, {}},
      {"fills a screen on another layer (a screen saver, the Dock)", {7, 20, true, 0, 0, 1440, 900}, {}},
      {"the second screen's frame in AppKit's upward y is not it", {8, 0, true, 1440, 0, 1920, 1080}, {}},
  };
  for (const auto& c : cases) {
    const FullscreenReport r = borderless_fullscreen({c.window}, kScreens);
    EXPECT_TRUE(r.known) << c.what;
    EXPECT_EQ(r.windows, c.want) << c.what;
  }
  EXPECT_TRUE(borderless_fullscreen({{7, 0, true, 0, 0, 1440, 900}}, {}).windows.empty());
}

}  // namespace
}  // namespace wispkins::macos
