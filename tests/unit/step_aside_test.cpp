// Stepping aside for full-screen applications: which stage windows the host's reports hide, when they come
// back, the page's switch and "show anyway", and what the layout and the watcher do with stepped-aside
// windows.
#include "core/stage/step_aside.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "core/bridge/table.h"
#include "core/stage/stage.h"
#include "support/fake_host.h"

namespace wispkins {
namespace {

using test::FakeHost;
using test::FakeWindow;

// The two displays meet at x = 1920 and end at x = 3200, so a rectangle 3200 wide starting at 0
// spans both. The scale is 1 on each, unlike the watcher tests.
const Display kLeft{0, 0, 1920, 1080, 1.0};
const Display kRight{1920, 0, 1280, 1024, 1.0};

// Marks the report as known, so an empty list says that nothing is full screen. A default-built
// FullscreenReport says instead that the platform cannot tell.
FullscreenReport on(std::vector<FullscreenWindow> windows) {
  return {.known = true, .windows = std::move(windows)};
}
FullscreenWindow window(uint64_t id, int32_t x, int32_t y, uint32_t w, uint32_t h) {
  return {id, {x, y, w, h}};
}
// Takes exactly the rectangle of the display. The id matters as much as the place: a "show anyway"
// holds against one id and not against another window on the same display.
FullscreenWindow covering(uint64_t id, const Display& d) {
  return window(id, d.x, d.y, d.w, d.h);
}
const FullscreenReport kNone = on({});

// Home on the left display, overlay-1 on the right; the layout has run and its traces are cleared.
struct StepAsideTest : ::testing::Test {
  FakeHost host;
  AppState state;
  ShellSettings settings{.publisher_key_hex = std::string(64, '0')};

  void SetUp() override {
    host.add_window("main");
    host.display_list = {kLeft, kRight};
    host.primary = kLeft;
    // Only "main" was added by hand; the layout creates overlay-1 for the second display. The
    // tests look both up with at(), so the layout has to run first.
    layout_stage(host, state);
    forget();
  }
  // Clears the records of calls and sent events, not the windows or the state: a window that has
  // stepped aside is still away afterwards.
  void forget() {
    host.calls.clear();
    host.clear_sent();
  }
  // "main overlay-1" visibility as two letters: v shown, h hidden.
  std::string shown() const {
    std::string out;
    // at() throws for a label with no window, so a closed window fails the test instead of reading
    // as hidden.
    for (const char* label : {"main", "overlay-1"}) out += host.windows.at(label).visible ? 'v' : 'h';
    return out;
  }
  // Keeps the order of the requests, so an expected list also fixes that main is handled before
  // overlay-1. Other kinds of call, such as pass-through or idle requests, are left out.
  std::vector<std::string> visibility_calls() const {
    std::vector<std::string> out;
    for (const auto& c : host.calls) {
      if (c.starts_with("visible ")) out.push_back(c);
    }
    return out;
  }
  Result<json> call(const std::string& name, const std::string& args = "{}",
                    const std::string& label = "main") {
    // Stands until the command answers, so a command that gives no answer shows up as a failed
    // comparison and not as an empty value.
    Result<json> answer = fail("no answer");
    dispatch_command(host, state, settings, {label, name, args},
                     [&](Result<json> r) { answer = std::move(r); });
    // The reply may come from work posted to the main loop. Draining here lets it arrive while the
    // local `answer`, which the callback holds by reference, still exists.
    host.drain();
    return answer;
  }
};

TEST_F(StepAsideTest, EachReportHidesTheWindowsOfTheDisplaysItsFullScreenWindowsCover) {
  // In the case a little off the display, the frame runs from x = 1900 to 3200: 20 columns lie on
  // the left display and 1280 on the right, so only overlay-1 hides. In the last case a covering
  // window is listed, but known = false outweighs it and nothing hides.
  const struct {
    const char* what;
    FullscreenReport report;
    const char* want;  // main, overlay-1
  } cases[] = {
      {"nothing full screen", kNone, "vv"},
      {"on the second display", on({covering(7, kRight)}), "vh"},
      {"on the home display", on({covering(7, kLeft)}), "hv"},
      {"spanning both displays", on({window(7, 0, 0, 3200, 1080)}), "hh"},
      {"one on each display", on({covering(7, kLeft), covering(8, kRight)}), "hh"},
      {"a frame a little off the display goes where most of it is", on({window(7, 1900, 0, 1300, 1024)}),
       "vh"},
      {"a window on no display", on({window(7, 5000, 0, 800, 600)}), "vv"},
      {"the platform cannot tell", {.known = false, .windows = {covering(7, kRight)}}, "vv"},
  };
  for (const auto& c : cases) {
    // Brings both windows back first, so each case starts from "vv" and does not depend on the one
    // before.
    on_fullscreen_report(host, state, kNone);
    on_fullscreen_report(host, state, c.report);
    EXPECT_EQ(shown(), c.want) << c.what;
    // The windows stay: their pages keep running and the character in them is not sent anywhere.
    EXPECT_TRUE(host.closed.empty()) << c.what;
    EXPECT_TRUE(host.sent_named("recall").empty()) << c.what;
  }
}

// The signal belongs to one window's display: the same report is Fullscreen for overlay-1 and
// Clear for main. Without a known report the answer is Unknown, not Clear, though nothing is
// listed.
TEST_F(StepAsideTest, DisplaySignalIsFullscreenClearOrUnknown) {
  const auto slots = state.stage_slots.copy();
  EXPECT_EQ(display_signal(slots, "overlay-1", on({covering(7, kRight)})), DisplaySignal::Fullscreen);
  EXPECT_EQ(display_signal(slots, "main", on({covering(7, kRight)})), DisplaySignal::Clear);
  EXPECT_EQ(display_signal(slots, "main", FullscreenReport{}), DisplaySignal::Unknown);
}

// One story: each step acts and names what the two windows show afterwards and the visibility calls it made.
TEST_F(StepAsideTest, WindowsComeBackWhenTheFullScreenWindowGoesAndShowAnywayHoldsUntilThen) {
  // State carries over from step to step, so the order matters. The hold given over window 7 does
  // not cover window 8 on the same display, and the hold over 8 ends once a report comes without
  // it: when 8 returns, overlay-1 hides again.
  const struct {
    const char* what;
    std::function<void()> act;
    const char* want;
    std::vector<std::string> calls;
  } steps[] = {
      {"a game goes full screen on the second display",
       [&] { on_fullscreen_report(host, state, on({covering(7, kRight)})); },
       "vh",
       {"visible overlay-1 off"}},
      {"the same report again changes nothing",
       [&] { on_fullscreen_report(host, state, on({covering(7, kRight)})); },
       "vh",
       {}},
      {"the game moves to the home display",
       [&] { on_fullscreen_report(host, state, on({covering(7, kLeft)})); },
       "hv",
       {"visible main off", "visible overlay-1 on"}},
      {"it leaves full screen, loses activation or closes",
       [&] { on_fullscreen_report(host, state, kNone); },
       "vv",
       {"visible main on"}},
      {"full screen on the second display again",
       [&] { on_fullscreen_report(host, state, on({covering(7, kRight)})); },
       "vh",
       {"visible overlay-1 off"}},
      {"show anyway on a window that did not step aside does nothing",
       [&] { EXPECT_FALSE(show_anyway(host, state, "main")); },
       "vh",
       {}},
      {"show anyway",
       [&] { EXPECT_TRUE(show_anyway(host, state, "overlay-1")); },
       "vv",
       {"visible overlay-1 on"}},
      {"it holds while the game stays full screen",
       [&] { on_fullscreen_report(host, state, on({covering(7, kRight)})); },
       "vv",
       {}},
      {"another full-screen window there is not covered by it",
       [&] { on_fullscreen_report(host, state, on({covering(8, kRight)})); },
       "vh",
       {"visible overlay-1 off"}},
      {"show anyway over that one",
       [&] { EXPECT_TRUE(show_anyway(host, state, "overlay-1")); },
       "vv",
       {"visible overlay-1 on"}},
      {"it leaves full screen", [&] { on_fullscreen_report(host, state, kNone); }, "vv", {}},
      {"back in full screen, the hold is over",
       [&] { on_fullscreen_report(host, state, on({covering(8, kRight)})); },
       "vh",
       {"visible overlay-1 off"}},
      {"the page turns stepping aside off",
       [&] { set_step_aside(host, state, false); },
       "vv",
       {"visible overlay-1 on"}},
      {"reports change nothing while it is off",
       [&] {
         // The report hides nothing but is still remembered: the next step turns the switch on
         // without a new report, and both windows go away.
         on_fullscreen_report(host, state, on({covering(9, kLeft), covering(8, kRight)}));
       },
       "vv",
       {}},
      {"turned on again, the full-screen windows count",
       [&] { set_step_aside(host, state, true); },
       "hh",
       {"visible main off", "visible overlay-1 off"}},
      {"the platform can no longer tell",
       [&] { on_fullscreen_report(host, state, FullscreenReport{}); },
       "vv",
       {"visible main on", "visible overlay-1 on"}},
  };
  for (const auto& s : steps) {
    // Leaves only this step's requests in the record. An empty expected list therefore means that
    // the step asked for nothing, not merely that the windows ended up looking the same.
    forget();
    s.act();
    EXPECT_EQ(shown(), s.want) << s.what;
    EXPECT_EQ(visibility_calls(), s.calls) << s.what;
  }
}

TEST_F(StepAsideTest, ALayoutKeepsSteppedAsideWindowsHiddenAndHidesANewWindowOnAFullScreenDisplay) {
  on_fullscreen_report(host, state, on({covering(7, kRight)}));
  forget();
  layout_stage(host, state);  // the layout places and may show every window again
  EXPECT_EQ(shown(), "vh");
  EXPECT_FALSE(host.windows.at("overlay-1").visible);

  // Back again, the window is where its display is, wherever a window manager had put it meanwhile.
  host.windows.at("overlay-1").x = 40;
  // Position and width are both wrong while the window is hidden, so showing it has to place it
  // again and not just flip its visibility.
  host.windows.at("overlay-1").w = 300;
  on_fullscreen_report(host, state, kNone);
  const FakeWindow& back = host.windows.at("overlay-1");
  EXPECT_TRUE(back.visible);
  // Widening to int64_t lets positions, which can be negative, and sizes be compared as one value.
  EXPECT_EQ((std::array<int64_t, 4>{back.x, back.y, back.w, back.h}),
            (std::array<int64_t, 4>{kRight.x, kRight.y, kRight.w, kRight.h}));
  on_fullscreen_report(host, state, on({covering(7, kRight)}));

  // A third display arrives while a full-screen window covers it: its new window steps aside at once.
  const Display third{3200, 0, 800, 600, 1.0};
  host.display_list = {kLeft, kRight, third};
  // The report arrives before the layout has made a window for the third display. No report
  // follows the layout, so overlay-2 can be hidden only if the layout applies the remembered one.
  on_fullscreen_report(host, state, on({covering(7, kRight), covering(8, third)}));
  layout_stage(host, state);
  ASSERT_TRUE(host.windows.contains("overlay-2"));
  EXPECT_FALSE(host.windows.at("overlay-2").visible);
  EXPECT_TRUE(stepped_aside(state, "overlay-2"));

  // The other displays go away: their windows are the layout's to close, and stepping aside forgets them.
  host.display_list = {kLeft};
  // The last report still lists windows 7 and 8, so the answers below turn false because the
  // layout dropped the displays, not because full screen ended.
  layout_stage(host, state);
  EXPECT_FALSE(stepped_aside(state, "overlay-1"));
  EXPECT_FALSE(stepped_aside(state, "overlay-2"));
}

TEST_F(StepAsideTest, ASteppedAsideWindowGetsNoCursorEventsAndItsNeighbourStillDoes) {
  // Both pages listen, so an event missing for overlay-1 comes from its stepping aside and not
  // from a page that did not ask.
  listen_for_cursor(state, "main", true);
  listen_for_cursor(state, "overlay-1", true);
  on_fullscreen_report(host, state, on({covering(7, kRight)}));
  WatcherState watcher;
  // Runs one tick and returns the labels that were sent a cursor event. The three ticks made here
  // stay far below the 66th, so no display check interferes.
  const auto cursor_targets = [&] {
    forget();
    watcher_tick(host, state, watcher);
    std::set<std::string> targets;
    for (const auto& e : host.sent_named("cursor")) targets.insert(e.target);
    return targets;
  };
  // The pointer is over the hidden window's display. Main is still sent its event, as it is
  // whenever the pointer is elsewhere.
  host.pointer = PhysicalPoint{2000, 100};
  EXPECT_EQ(cursor_targets(), (std::set<std::string>{"main"}));
  // With every window away the watcher sends nothing and changes no window.
  on_fullscreen_report(host, state, on({window(7, 0, 0, 3200, 1080)}));
  EXPECT_EQ(cursor_targets(), (std::set<std::string>{}));
  // The lambda cleared the record after the report hid the windows, so this covers the tick alone.
  EXPECT_TRUE(host.calls.empty());
  on_fullscreen_report(host, state, kNone);
  EXPECT_EQ(cursor_targets(), (std::set<std::string>{"main", "overlay-1"}));
}

TEST_F(StepAsideTest, TheFacilitiesReadAndSetTheSwitchAndShowTheCallersWindowAnyway) {
  // The label is the calling window, and the answer describes that window: the same command gives
  // main and overlay-1 different results below.
  const auto report = [&](const std::string& label) { return call("host:step_aside", "{}", label); };
  const json clear{{"enabled", true}, {"display", "unknown"}, {"away", false}, {"shownAnyway", false}};
  EXPECT_EQ(report("overlay-1"), Result<json>(clear));  // no report from the host yet

  on_fullscreen_report(host, state, on({covering(7, kRight)}));
  EXPECT_EQ(
      report("main"),
      Result<json>(json{{"enabled", true}, {"display", "none"}, {"away", false}, {"shownAnyway", false}}));
  EXPECT_EQ(report("overlay-1"),
            Result<json>(
                json{{"enabled", true}, {"display", "fullscreen"}, {"away", true}, {"shownAnyway", false}}));

  // Main has not stepped aside, so there is nothing to show and the answer is false.
  EXPECT_EQ(call("host:show_anyway", "{}", "main"), Result<json>(json(false)));
  EXPECT_EQ(call("host:show_anyway", "{}", "overlay-1"), Result<json>(json(true)));
  // The display still counts as full screen. Only `away` and `shownAnyway` have changed places, so
  // a page can tell a held window from one on a clear display.
  EXPECT_EQ(report("overlay-1"),
            Result<json>(
                json{{"enabled", true}, {"display", "fullscreen"}, {"away", false}, {"shownAnyway", true}}));
  EXPECT_TRUE(host.windows.at("overlay-1").visible);

  // Ends the hold before the switch goes off, so `shownAnyway` is false in the next answer.
  on_fullscreen_report(host, state, kNone);
  EXPECT_EQ(call("host:set_step_aside", R"({"on": false})", "main"), Result<json>(json(nullptr)));
  on_fullscreen_report(host, state, on({covering(7, kRight)}));
  // With the switch off the signal is still reported, but the window does not go away.
  EXPECT_EQ(report("overlay-1"),
            Result<json>(json{
                {"enabled", false}, {"display", "fullscreen"}, {"away", false}, {"shownAnyway", false}}));
  EXPECT_TRUE(host.windows.at("overlay-1").visible);
  EXPECT_EQ(
      call("host:set_step_aside", R"({"on": "no"})"),
      Result<json>(fail("invalid args `on` for command `host:set_step_aside`: invalid type: string \"no\", "
                        "expected a boolean")));
  // The window exists, so the refusal rests on its label: this command is not open to the settings
  // page.
  host.add_window("settings");
  EXPECT_EQ(call("host:step_aside", "{}", "settings"),
            Result<json>(fail("host:step_aside is not allowed for window settings")));
}

}  // namespace
}  // namespace wispkins
