// What authors meet in the live edit loop: page messages turned into bounded lines, the development switch,
// the report of a version that does not confirm its boot, and a replaced page's leftovers.
#include "core/dev_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "content_temp_store.h"
#include "core/app.h"
#include "core/bridge/page_log.h"
#include "core/config.h"
#include "core/content/store.h"
#include "core/stage/stage.h"

namespace wispkins::test {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

TEST(PageLog, LinesNameTheWindowThePlaceAndTheLevel) {
  struct Case {
    const char* level;
    const char* text;
    const char* source;
    Lines development;
    Lines release;
  };
  const Case cases[] = {
      {"error",
       "Uncaught ReferenceError: x",
       "wfcontent://localhost/wisp.js:12:5",
       {"[page main] wisp.js:12:5: error: Uncaught ReferenceError: x"},
       {"[page main] wisp.js:12:5: error: Uncaught ReferenceError: x"}},
      {"log",
       "hello",
       "wfcontent://localhost/index.html:3:9",
       {"[page main] index.html:3:9: log: hello"},
       {}},
      {"warn", "careful", "", {"[page main] warn: careful"}, {}},
      {"shout", "odd level", "", {"[page main] log: odd level"}, {}},
      // Another origin keeps its whole address; escape sequences cannot reach the terminal.
      {"error",
       "a\x1b[2Jb\nsecond line",
       "https://example.com/x.js:1:1",
       {"[page main] https://example.com/x.js:1:1: error: a\\u001b[2Jb\n    second line"},
       {"[page main] https://example.com/x.js:1:1: error: a\\u001b[2Jb\n    second line"}},
  };
  for (const Case& c : cases) {
    PageLog dev;
    PageLog release;
    const auto now = PageLog::Clock::now();
    EXPECT_EQ(dev.take(page_log_limits(true), "main", c.level, c.text, c.source, now), c.development)
        << c.text;
    EXPECT_EQ(release.take(page_log_limits(false), "main", c.level, c.text, c.source, now), c.release)
        << c.text;
  }
}

TEST(PageLog, LongTextIsCutAtACharacterBoundary) {
  EXPECT_EQ(clean_page_text("abcdef", 4), "abcd\u2026");
  // "é" is two bytes; a cut in its middle leaves it out whole.
  EXPECT_EQ(clean_page_text("ab\u00e9cd", 3), "ab\u2026");
  EXPECT_EQ(clean_page_text("ab\u00e9cd", 4), "ab\u00e9\u2026");
  EXPECT_EQ(clean_page_text("x\u009by", 10), "x\\u009by");
  PageLog log;
  const auto lines =
      log.take(page_log_limits(false), "main", "error", std::string(10000, 'x'), "", PageLog::Clock::now());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_LT(lines[0].size(), 600u);
}

// A page that logs every frame cannot flood the terminal or the log: a window's burst, then its rate, and
// the next line that gets through says how many were dropped. Each window has its own allowance.
TEST(PageLog, EachWindowIsBoundedInRateAndToldWhatWasDropped) {
  for (const bool development : {true, false}) {
    const PageLogLimits limits = page_log_limits(development);
    PageLog log;
    const auto start = PageLog::Clock::now();
    int written = 0;
    const int tries = static_cast<int>(limits.burst) + 7;
    for (int i = 0; i < tries; ++i)
      written += static_cast<int>(log.take(limits, "main", "error", "e", "", start).size());
    EXPECT_EQ(written, static_cast<int>(limits.burst)) << development;
    EXPECT_EQ(log.take(limits, "overlay-1", "error", "e", "", start).size(), 1u) << "another window";
    // Once the rate allows one more line, it comes after the count of the dropped ones.
    const auto later = start + std::chrono::duration_cast<PageLog::Clock::duration>(
                                   std::chrono::duration<double>(1.0 / limits.per_second));
    EXPECT_EQ(log.take(limits, "main", "error", "e", "", later),
              (Lines{"[page main] 7 messages dropped: too many too fast", "[page main] error: e"}))
        << development;
  }
}

TEST(DevelopmentSwitch, OnlyPlainYesTurnsItOnAndNeverInARelease) {
  for (const char* on : {"1", "true", "yes", "on"}) {
    EXPECT_TRUE(development_switch_on(on, false)) << on;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(development_switch_on(on, true)) << on;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "WISPKINS_DEV is ignored: this is a release build\n");
  }
  for (const char* off : {"", "0", "no", "off", "TRUE", " 1"})
    EXPECT_FALSE(development_switch_on(off, false)) << off;
  EXPECT_FALSE(development_switch_on(nullptr, false));
}

TEST(DevLoop, ManifestRequestAsksForAVersionNewerThanTheActiveOne) {
  EXPECT_EQ(
      manifest_request_url("http://127.0.0.1:8787", 7),
      "http://127.0.0.1:8787/v1/manifest?channel=stable&content=7&shell=" + std::string(config::kVersion));
}

using BootWatch = TempStore;

// A version that has not called content_ok when the grace runs out is reported on standard error and in a
// panel on the home display, naming content_ok; one that did, or that was replaced meanwhile, is not.
TEST_F(BootWatch, AnUnconfirmedVersionIsReportedNamingContentOk) {
  struct Case {
    const char* name;
    Pointer at_expiry;
    bool reported;
  };
  const Case cases[] = {
      {"still unconfirmed", {"v3", "v2", "", true, {}}, true},
      {"confirmed", {"v3", "v2", "", false, {}}, false},
      {"replaced by v4", {"v4", "v2", "", true, {}}, false},
  };
  ShellSettings settings;
  settings.development = true;
  settings.boot_grace = 3000ms;
  for (const Case& c : cases) {
    AppState state;
    host_.add_window("main");
    host_.windows["main"].scripts.clear();
    ASSERT_TRUE(content_root(host_).has_value());
    ASSERT_TRUE(write_pointer(root(), Pointer{"v3", "v2", "", true, {}}).has_value());
    watch_boot(host_, state, settings, "v3");
    ASSERT_TRUE(write_pointer(root(), c.at_expiry).has_value());
    testing::internal::CaptureStderr();
    host_.advance(2999ms);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
    testing::internal::CaptureStderr();
    host_.advance(1ms);
    const std::string said = testing::internal::GetCapturedStderr();
    const auto& scripts = host_.windows["main"].scripts;
    if (c.reported) {
      EXPECT_EQ(said, "[content] " + unconfirmed_boot_text("v3", 3000ms) + "\n") << c.name;
      EXPECT_NE(said.find("v3 did not call content_ok within 3 s"), std::string::npos) << said;
      ASSERT_EQ(scripts.size(), 1u) << c.name;
      EXPECT_EQ(scripts[0], boot_panel_script(unconfirmed_boot_text("v3", 3000ms)));
      EXPECT_NE(scripts[0].find("content_ok"), std::string::npos);
    } else {
      EXPECT_EQ(said, "") << c.name;
      EXPECT_TRUE(scripts.empty()) << c.name;
    }
  }
}

// A window's top document being replaced takes what its page declared with it: a page that never comes up
// (a syntax error) leaves no hit region of the old one catching clicks. Other windows keep theirs.
TEST(ForgetPage, TheReplacedPagesHitRegionsAndCursorListeningGo) {
  FakeHost host;
  host.input_regions = true;
  host.add_window("main");
  host.display_list = {{0, 0, 1920, 1080, 1.0}};
  AppState state;
  layout_stage(host, state);
  const HostCallbacks callbacks =
      host_callbacks(host, state, ShellSettings{}, StartupOptions{.start_watcher = false});
  state.hit_regions.set(HitRegions{{"main", {RectIn{1, 2, 3, 4}}}, {"overlay-1", {RectIn{5, 6, 7, 8}}}});
  state.cursor_listeners.set({"main", "overlay-1"});
  // A frame inside the page, and a refused navigation, leave the page as it is.
  EXPECT_TRUE(callbacks.navigation(NavigationRequest{"main", "https://example.com/", false, false}));
  EXPECT_FALSE(callbacks.navigation(NavigationRequest{"main", "file:///etc/passwd", true, false}));
  EXPECT_EQ(state.hit_regions.copy().size(), 2u);
  host.calls.clear();
  EXPECT_TRUE(
      callbacks.navigation(NavigationRequest{"main", "wfcontent://localhost/index.html", true, false}));
  EXPECT_EQ(state.hit_regions.copy(), (HitRegions{{"overlay-1", {RectIn{5, 6, 7, 8}}}}));
  EXPECT_EQ(state.cursor_listeners.copy(), (std::set<std::string>{"overlay-1"}));
  // Where the host routes clicks by input region, the old page's region goes too.
  EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "region main"), 1);
}

}  // namespace
}  // namespace wispkins::test
