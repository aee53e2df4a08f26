// Stage layout, neighbours, the stage commands and the drag hand-off, against the in-memory host.
#include "core/stage/stage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>

#include "core/config.h"
#include "support/fake_host.h"

namespace wispkins {
namespace {

using test::FakeHost;
using test::SentEvent;

// The scale is fixed at 1 because the neighbour cases turn on position and size alone.
StageSlot slot(const std::string& label, double x, double y, double w, double h, bool home = false) {
  return StageSlot{.label = label, .x = x, .y = y, .w = w, .h = h, .scale = 1.0, .is_home = home};
}

// Keeps the order of the slots and any repeated label, so tests can check the enumeration order
// and mirrored displays.
std::vector<std::string> labels_of(const std::vector<StageSlot>& slots) {
  std::vector<std::string> out;
  for (auto& s : slots) out.push_back(s.label);
  return out;
}

// A host with the home window already open, as the startup sequence leaves it before the first layout.
struct StageLayout : ::testing::Test {
  FakeHost host;
  AppState state;
  // The layout does nothing without a home window, so it has to be open before a test calls
  // layout_stage.
  void SetUp() override { host.add_window("main"); }
};

// A slot is a right neighbour when its left edge is at most 2 px inside the own right edge, and a
// left neighbour in the mirrored case. It must also share some height with the own slot; touching
// corners are not enough. The nearest candidate on each side wins.
TEST(FindNeighbors, NearestSideBySideDisplayWithinTwoPixelsOnEachSide) {
  struct Case {
    const char* name;
    std::vector<StageSlot> slots;  // the first slot is the own one
    std::optional<std::string> left, right;
  };
  // With the own slot from 100 to 200, a right slot at 198 still counts and one at 197 does not;
  // on the left, an end at 102 counts and one at 103 does not. The stacked slots line up with the
  // own right edge but end or begin exactly where its height does, so they share none of it. The
  // wide slot from -50 to 250 fails on both sides: neither of its edges is near the matching own
  // edge.
  const std::vector<Case> cases = {
      {"alone", {slot("a", 0, 0, 100, 100)}, std::nullopt, std::nullopt},
      {"touching on both sides",
       {slot("a", 100, 0, 100, 100), slot("l", 0, 0, 100, 100), slot("r", 200, 0, 100, 100)},
       "l",
       "r"},
      {"any gap counts", {slot("a", 0, 0, 100, 100), slot("r", 5000, 0, 100, 100)}, std::nullopt, "r"},
      {"nearest of two on the right",
       {slot("a", 0, 0, 100, 100), slot("far", 900, 0, 100, 100), slot("near", 300, 0, 100, 100)},
       std::nullopt,
       "near"},
      {"2 px horizontal overlap counts",
       {slot("a", 100, 0, 100, 100), slot("l", 2, 0, 100, 100), slot("r", 198, 0, 100, 100)},
       "l",
       "r"},
      {"3 px horizontal overlap does not",
       {slot("a", 100, 0, 100, 100), slot("l", 3, 0, 100, 100), slot("r", 197, 0, 100, 100)},
       std::nullopt,
       std::nullopt},
      {"stacked above and below never count",
       {slot("a", 0, 100, 100, 100), slot("up", 100, 0, 100, 100), slot("down", 100, 200, 100, 100)},
       std::nullopt,
       std::nullopt},
      {"one pixel of vertical overlap counts",
       {slot("a", 0, 100, 100, 100), slot("r", 100, 199, 100, 100)},
       std::nullopt,
       "r"},
      {"tie goes to the earlier slot",
       {slot("a", 100, 0, 100, 100), slot("r1", 200, 0, 50, 50), slot("r2", 200, 50, 50, 50),
        slot("l1", 0, 0, 100, 50), slot("l2", 0, 50, 100, 50)},
       "l1",
       "r1"},
      {"an earlier, farther slot loses to a nearer later one",
       {slot("a", 100, 0, 100, 100), slot("r1", 210, 0, 50, 50), slot("r2", 205, 50, 50, 50)},
       std::nullopt,
       "r2"},
      {"a slot with the own label is skipped (mirroring)",
       {slot("main", 0, 0, 100, 100), slot("main", 0, 0, 100, 100)},
       std::nullopt,
       std::nullopt},
      {"a display overlapping by far more than 2 px is neither neighbour",
       {slot("a", 0, 0, 100, 100), slot("wide", -50, 0, 300, 100)},
       std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The own slot is handed over as an element of the same list, as in a real layout, so the
    // search has to skip it by its label.
    EXPECT_EQ(find_neighbors(c.slots, c.slots.front()), (Neighbors{c.left, c.right}));
  }
}

TEST(DisplaySignature, SortedTextOfEveryDisplaysGeometryAndScale) {
  struct Case {
    std::vector<Display> displays;
    std::string expected;
  };
  // No displays give an empty text. The largest 32-bit width checks that sizes are printed as
  // unsigned numbers, while positions may be negative.
  const std::vector<Case> cases = {
      {{}, ""},
      {{{0, 0, 1920, 1080, 1.0}}, "0:0:1920:1080:1.0000"},
      {{{0, 0, 2880, 1800, 2.0}}, "0:0:2880:1800:2.0000"},
      {{{-1280, -200, 1280, 1024, 1.25}}, "-1280:-200:1280:1024:1.2500"},
      {{{0, 0, 100, 100, 1.33333}}, "0:0:100:100:1.3333"},
      // Byte order, not numeric order: "1280" sorts before "200", "-" before digits.
      {{{200, 0, 10, 10, 1.0}, {1280, 0, 10, 10, 1.0}, {-5, 0, 10, 10, 1.0}},
       "-5:0:10:10:1.0000|1280:0:10:10:1.0000|200:0:10:10:1.0000"},
      {{{0, 0, 4294967295u, 1, 1.0}}, "0:0:4294967295:1:1.0000"},
  };
  for (const Case& c : cases) EXPECT_EQ(display_signature(c.displays), c.expected);

  std::vector<Display> three = {
      {0, 0, 1920, 1080, 1.0}, {1920, 0, 2560, 1440, 2.0}, {-1024, 0, 1024, 768, 1.0}};
  // A host may list unchanged displays in another order, and that must not look like a change; a
  // new scale on one of them must.
  std::vector<Display> shuffled = {three[2], three[0], three[1]};
  EXPECT_EQ(display_signature(three), display_signature(shuffled));
  std::vector<Display> rescaled = three;
  rescaled[1].scale = 1.5;
  EXPECT_NE(display_signature(three), display_signature(rescaled));
}

TEST_F(StageLayout, OneDisplayPlacesHomeAndDescribesIt) {
  host.display_list = {{0, 0, 1920, 1080, 2.0}};
  host.primary = host.display_list[0];
  layout_stage(host, state);

  // The full list is compared, so the order counts: the window is placed and sized before the
  // flags are set, and pass-through comes last.
  EXPECT_EQ(host.calls, (std::vector<std::string>{"move main 0,0", "resize main 1920x1080", "top main on",
                                                  "workspaces main on", "ignore main on"}));
  EXPECT_EQ(state.stage_slots.copy(),
            (std::vector<StageSlot>{
                {.label = "main", .x = 0, .y = 0, .w = 1920, .h = 1080, .scale = 2.0, .is_home = true}}));
  EXPECT_EQ(state.home_label.copy(), "main");
  // The pages are told through one event to all windows, without data; they then have to ask for
  // their own configuration.
  EXPECT_EQ(host.sent(), (std::vector<SentEvent>{{"*", "reconfigure", nullptr}}));
  // Compared as text, so the order of the keys is part of what is checked: label, isHome,
  // neighbors, which is not alphabetical.
  EXPECT_EQ(get_window_config(state, "main").dump(),
            R"({"label":"main","isHome":true,"neighbors":{"left":null,"right":null}})");
}

TEST_F(StageLayout, NoHomeWindowMeansNoLayoutAtAll) {
  // Undoes the fixture's window. The two displays would otherwise give a home and an overlay, so
  // the empty results come from the missing window alone.
  host.windows.clear();
  host.display_list = {{0, 0, 1920, 1080, 1.0}, {1920, 0, 1920, 1080, 1.0}};
  layout_stage(host, state);
  EXPECT_TRUE(host.windows.empty());
  EXPECT_TRUE(host.sent().empty());
  EXPECT_TRUE(state.stage_slots.copy().empty());
}

TEST_F(StageLayout, TwoDisplaysSideBySide) {
  host.display_list = {{0, 0, 1920, 1080, 1.0}, {1920, 0, 1280, 1024, 1.0}};
  host.primary = host.display_list[0];
  layout_stage(host, state);

  // ASSERT, because the lookup on the next line throws when the window is missing.
  ASSERT_TRUE(host.windows.contains("overlay-1"));
  const test::FakeWindow& overlay = host.windows.at("overlay-1");
  EXPECT_EQ(overlay.url, "builtin://app/index.html");
  EXPECT_EQ((std::tuple{overlay.x, overlay.y, overlay.w, overlay.h}), (std::tuple{1920, 0, 1280u, 1024u}));
  EXPECT_TRUE(overlay.always_on_top);
  EXPECT_TRUE(overlay.all_workspaces);
  EXPECT_EQ(overlay.ignoring, true);
  // An overlay's number is the index of its display in the host's list, so the second display gets
  // overlay-1 and there is no overlay-0 here.
  EXPECT_EQ(labels_of(state.stage_slots.copy()), (std::vector<std::string>{"main", "overlay-1"}));
  EXPECT_EQ(get_window_config(state, "main").dump(),
            R"({"label":"main","isHome":true,"neighbors":{"left":null,"right":"overlay-1"}})");
  EXPECT_EQ(get_window_config(state, "overlay-1").dump(),
            R"({"label":"overlay-1","isHome":false,"neighbors":{"left":"main","right":null}})");
  // A caller outside the layout is told it is home, with no neighbours.
  EXPECT_EQ(get_window_config(state, "settings").dump(),
            R"({"label":"settings","isHome":true,"neighbors":{"left":null,"right":null}})");
}

// The display at the primary's position gets the label "main"; the others are named overlay- plus
// their index. Home is therefore tied to a position and not to the first place in the list: with
// {b, a} and a as primary, the slots are overlay-0 and main.
TEST_F(StageLayout, HomeFollowsThePrimaryDisplay) {
  struct Case {
    const char* name;
    std::vector<Display> displays;
    std::optional<Display> primary;
    bool primary_fails;
    std::vector<std::string> labels;
    std::vector<bool> homes;
    std::string home_label;
  };
  const Display a{0, 0, 1920, 1080, 1.0}, b{1920, 0, 1920, 1080, 1.0}, c{-1920, 0, 1920, 1080, 1.0};
  // Without a usable primary the first display takes "main". A primary that is known but matches
  // no listed position is different: no slot gets "main", the first is marked as home under its
  // overlay label, and the home label follows it to overlay-0.
  const std::vector<Case> cases = {
      {"primary enumerated second", {b, a}, a, false, {"overlay-0", "main"}, {false, true}, "main"},
      {"no primary known: first display is home",
       {b, a},
       std::nullopt,
       false,
       {"main", "overlay-1"},
       {true, false},
       "main"},
      {"primary query fails: first display is home",
       {c, a, b},
       a,
       true,
       {"main", "overlay-1", "overlay-2"},
       {true, false, false},
       "main"},
      {"primary at no enumerated position: first slot becomes home",
       {b, c},
       a,
       false,
       {"overlay-0", "overlay-1"},
       {true, false},
       "overlay-0"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // A fresh host and state for each case, since windows and slots left by one layout would
    // affect the next.
    FakeHost h;
    h.add_window("main");
    AppState s;
    h.display_list = k.displays;
    h.primary = k.primary;
    h.primary_fails = k.primary_fails;
    layout_stage(h, s);
    auto slots = s.stage_slots.copy();
    EXPECT_EQ(labels_of(slots), k.labels);
    std::vector<bool> homes;
    for (auto& sl : slots) homes.push_back(sl.is_home);
    EXPECT_EQ(homes, k.homes);
    EXPECT_EQ(s.home_label.copy(), k.home_label);
    // The home window is never closed, even when the layout does not use it.
    EXPECT_TRUE(h.windows.contains("main"));
    // Slots carry their own display's geometry in enumeration order.
    for (size_t i = 0; i < slots.size(); ++i) {
      EXPECT_EQ(slots[i].x, k.displays[i].x);
      EXPECT_EQ(slots[i].w, k.displays[i].w);
    }
  }
}

// Displays are matched to the primary by position, so two at 0,0 both count as home. They share
// one window, yet each keeps its own slot with its own scale.
TEST_F(StageLayout, MirroredDisplaysBothMapToHome) {
  host.display_list = {{0, 0, 1920, 1080, 1.0}, {0, 0, 1280, 720, 1.5}};
  host.primary = host.display_list[0];
  layout_stage(host, state);

  auto slots = state.stage_slots.copy();
  ASSERT_EQ(labels_of(slots), (std::vector<std::string>{"main", "main"}));
  EXPECT_TRUE(slots[0].is_home && slots[1].is_home);
  EXPECT_EQ(slots[1].scale, 1.5);
  EXPECT_EQ(host.windows.size(), 1u);
  EXPECT_EQ(host.windows.at("main").w, 1280u);  // the later display wins
  // The other slot carries the same label, so the window is not made its own neighbour.
  EXPECT_EQ(get_window_config(state, "main")["neighbors"]["right"], nullptr);
}

// When no slot comes out of the layout, a single slot for "main" takes its place, 1 by 1 at scale
// 1, so that the state still names a home. The window itself is fitted to the display it is on, if
// the host knows one.
TEST_F(StageLayout, FallbackSlotWhenNoDisplayIsUsable) {
  struct Case {
    const char* name;
    std::vector<Display> displays;
    bool displays_fail;
    std::optional<Display> primary;
    std::map<std::string, std::string> create_failures;
    std::vector<std::string> main_calls;
    std::string stderr_text;
  };
  // Not at the origin, so that bounds taken from this display cannot be mistaken for defaults.
  const Display d{100, 50, 800, 600, 2.0};
  // In the last case the primary's position 0,0 matches no display, so the only display asks for
  // overlay-0. That creation fails, no slot is left, and the fallback applies although a display
  // was listed.
  const std::vector<Case> cases = {
      {"no displays reported",
       {},
       false,
       std::nullopt,
       {},
       {"top main on", "workspaces main on", "ignore main on"},
       ""},
      // The list fails but the window's own display is known: main takes that display's bounds.
      {"display list fails",
       {d},
       true,
       std::nullopt,
       {},
       {"top main on", "workspaces main on", "ignore main on", "move main 100,50", "resize main 800x600"},
       ""},
      {"every overlay creation fails",
       {d},
       false,
       Display{0, 0, 10, 10, 1.0},
       {{"overlay-0", "no GPU"}},
       {"top main on", "workspaces main on", "ignore main on", "move main 100,50", "resize main 800x600"},
       "failed to create overlay overlay-0: no GPU\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    FakeHost h;
    // With y set to 60 as well, the window lies inside d, which runs from 100,50 to 900,650. That
    // is how the host can name the window's own display when its list is of no use.
    h.add_window("main").x = 120;
    h.windows.at("main").y = 60;
    AppState s;
    h.display_list = k.displays;
    h.displays_fail = k.displays_fail;
    h.primary = k.primary;
    h.create_failures = k.create_failures;
    // The capture must be closed by GetCapturedStderr before the next case starts another one. An
    // empty expected text also checks that the layout printed nothing.
    testing::internal::CaptureStderr();
    layout_stage(h, s);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), k.stderr_text);

    std::vector<std::string> main_calls;
    for (auto& call : h.calls) {
      // The label ends some calls ("ignore" is followed by "on", "create" is not), so both forms
      // are matched. The spaces keep out labels that merely contain "main".
      if (call.ends_with(" main") || call.find(" main ") != std::string::npos) main_calls.push_back(call);
    }
    EXPECT_EQ(main_calls, k.main_calls);
    EXPECT_EQ(s.stage_slots.copy(),
              (std::vector<StageSlot>{
                  {.label = "main", .x = 0, .y = 0, .w = 1, .h = 1, .scale = 1, .is_home = true}}));
    EXPECT_EQ(s.home_label.copy(), "main");
    // The pages are told to reconfigure in the fallback too, and just once.
    EXPECT_EQ(h.sent_named("reconfigure").size(), 1u);
  }
}

// The numbers are not closed up after a failure: the third display stays overlay-2. Because a gap
// between displays does not matter to the neighbour search, main and overlay-2 find each other
// across the missing one.
TEST_F(StageLayout, FailedOverlayLeavesAHoleThatNeighboursSeeThrough) {
  host.display_list = {{0, 0, 1920, 1080, 1.0}, {1920, 0, 1920, 1080, 1.0}, {3840, 0, 1920, 1080, 1.0}};
  host.primary = host.display_list[0];
  host.create_failures["overlay-1"] = "out of memory";
  // Captured before the layout, as the failure is reported while it runs.
  testing::internal::CaptureStderr();
  layout_stage(host, state);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "failed to create overlay overlay-1: out of memory\n");

  EXPECT_FALSE(host.windows.contains("overlay-1"));
  EXPECT_EQ(labels_of(state.stage_slots.copy()), (std::vector<std::string>{"main", "overlay-2"}));
  EXPECT_EQ(get_window_config(state, "main")["neighbors"]["right"], "overlay-2");
  EXPECT_EQ(get_window_config(state, "overlay-2")["neighbors"]["left"], "main");
}

// Labels follow the index in the display list, not the display. Once b is gone, c moves from index
// 2 to 1, so the window overlay-1 moves to where c is and overlay-2 is the one left over.
TEST_F(StageLayout, RemovedDisplayMovesOverlayAndClosesTheSpareWithoutEndingTheApp) {
  const Display a{0, 0, 1920, 1080, 1.0}, b{1920, 0, 1920, 1080, 1.0}, c{3840, 0, 2560, 1440, 2.0};
  host.display_list = {a, b, c};
  host.primary = a;
  host.add_window("settings");  // not a stage window: never closed here
  layout_stage(host, state);
  ASSERT_TRUE(host.windows.contains("overlay-2"));
  // Declared now to find out below whether the entry outlives its window.
  update_hit_regions(host, state, "overlay-2", {{1, 2, 3, 4}});
  host.clear_sent();
  host.calls.clear();

  host.display_list = {a, c};
  layout_stage(host, state);

  // The spare leaves the screen at once, pass-through first, and only then hears "recall"; its window stays
  // for the grace so the page can answer.
  const std::vector<std::string> spare_calls = {"ignore overlay-2 on", "visible overlay-2 off"};
  std::vector<std::string> seen;
  // Moves and resizes end in numbers and do not match, so this picks out the switches made on the
  // spare.
  for (const std::string& call : host.calls) {
    if (call.ends_with("overlay-2 on") || call.ends_with("overlay-2 off")) seen.push_back(call);
  }
  EXPECT_EQ(seen, spare_calls);
  EXPECT_EQ(host.sent_named("recall"), (std::vector<SentEvent>{{"overlay-2", "recall", nullptr}}));
  EXPECT_TRUE(host.closed.empty());
  EXPECT_FALSE(host.windows.at("overlay-2").visible);
  EXPECT_EQ(host.windows.at("overlay-2").ignoring, true);

  // overlay-1 is reused: it takes over the position and size of c, the display that had belonged
  // to overlay-2.
  const test::FakeWindow& moved = host.windows.at("overlay-1");
  EXPECT_EQ((std::tuple{moved.x, moved.y, moved.w, moved.h}), (std::tuple{3840, 0, 2560u, 1440u}));
  EXPECT_TRUE(host.windows.contains("settings"));
  EXPECT_EQ(labels_of(state.stage_slots.copy()), (std::vector<std::string>{"main", "overlay-1"}));
  EXPECT_EQ(state.stage_slots.copy()[1].scale, 2.0);
  // The event to all windows comes last, after the recall, when the new slots are already stored
  // and a page that asks gets the new neighbours.
  EXPECT_EQ(host.sent().back(), (SentEvent{"*", "reconfigure", nullptr}));

  // Nobody answers the recall here, so the window closes when the grace runs out.
  host.advance(kRecallGrace);
  EXPECT_EQ(host.closed, (std::vector<std::string>{"overlay-2"}));
  EXPECT_TRUE(host.windows.contains("settings"));
  // The layout's own close is not a user's close: nothing asks the application to end.
  EXPECT_EQ(host.exit_requested(), std::nullopt);
  // The closed label keeps its hit regions for a window created later under that label.
  EXPECT_EQ(state.hit_regions.copy().at("overlay-2"), (std::vector<RectIn>{{1, 2, 3, 4}}));

  // The display comes back: overlay-2 is created afresh and no window is closed.
  host.closed.clear();
  host.display_list = {a, b, c};
  layout_stage(host, state);
  EXPECT_TRUE(host.windows.contains("overlay-2"));
  EXPECT_TRUE(host.windows.at("overlay-2").visible);
  EXPECT_TRUE(host.closed.empty());
  EXPECT_EQ(host.exit_requested(), std::nullopt);
}

// Two displays, then the second one goes away: overlay-1 is closing.
struct OverlayOfARemovedDisplay : StageLayout {
  const Display a{0, 0, 1280, 800, 1.0}, b{1280, 0, 1024, 768, 1.0};
  void SetUp() override {
    // Opens the home window; without it neither layout would do anything.
    StageLayout::SetUp();
    host.display_list = {a, b};
    host.primary = a;
    layout_stage(host, state);
    ASSERT_TRUE(host.windows.contains("overlay-1"));
    host.display_list = {a};
    layout_stage(host, state);
    // A failed ASSERT in SetUp keeps the test body from running, so the tests below can rely on
    // overlay-1 being in its grace.
    ASSERT_EQ(host.sent_named("recall"), (std::vector<SentEvent>{{"overlay-1", "recall", nullptr}}));
    // Drops the events and calls of both layouts, so a test sees just what it causes itself. The
    // grace timer keeps running.
    host.clear_sent();
    host.calls.clear();
  }
};

TEST_F(OverlayOfARemovedDisplay, ClosedWhenTheGraceRunsOutWithoutAnAnswer) {
  // One millisecond short of the grace the window must still be there, and at exactly the grace it
  // must be gone.
  host.advance(kRecallGrace - std::chrono::milliseconds(1));
  EXPECT_TRUE(host.closed.empty());
  host.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(host.closed, (std::vector<std::string>{"overlay-1"}));
  EXPECT_EQ(host.pending_timers(), 0u);
  // The label has to leave this list once its window is closed, or a later overlay-1 would count
  // as still closing.
  EXPECT_TRUE(state.closing_overlays.copy().empty());
  // A late answer from nowhere still reaches home and closes nothing more.
  send_home(host, state, "overlay-1", json{{"id", "w1"}});
  // Runs work the answer may have queued; a second close would show up in the list below.
  host.drain();
  EXPECT_EQ(host.closed, (std::vector<std::string>{"overlay-1"}));
  EXPECT_EQ(host.sent_named("incoming-home"),
            (std::vector<SentEvent>{{"main", "incoming-home", json{{"state", {{"id", "w1"}}}}}}));
}

TEST_F(OverlayOfARemovedDisplay, SendHomeReachesHomeAndClosesAfterTheCall) {
  const json character = {{"id", "w1"}, {"fracY", 0.25}};
  // The answer does two things: it passes the character to home at once, and it queues the close
  // in place of the grace timer.
  send_home(host, state, "overlay-1", character);
  EXPECT_EQ(host.sent_named("incoming-home"),
            (std::vector<SentEvent>{{"main", "incoming-home", json{{"state", character}}}}));
  // Not closed inside the window's own call, and the grace timer is gone.
  EXPECT_TRUE(host.closed.empty());
  EXPECT_EQ(host.pending_timers(), 0u);
  // Stands for the host returning to its event loop, where the queued close runs.
  host.drain();
  EXPECT_EQ(host.closed, (std::vector<std::string>{"overlay-1"}));
  // Goes well past the moment when the old timer would have fired, to show that it closes nothing
  // a second time.
  host.advance(kRecallGrace * 2);
  EXPECT_EQ(host.closed, (std::vector<std::string>{"overlay-1"}));
}

// The two halves add up to exactly one grace. If the layout in between had started the timer
// again, the window would still be open at the end.
TEST_F(OverlayOfARemovedDisplay, AnotherLayoutDuringTheGraceDoesNotRecallAgain) {
  host.advance(kRecallGrace / 2);
  layout_stage(host, state);
  EXPECT_TRUE(host.sent_named("recall").empty());
  host.advance(kRecallGrace / 2);
  EXPECT_EQ(host.closed, (std::vector<std::string>{"overlay-1"}));
}

// The display under a character that was just handed over goes away mid-drag: the character comes home.
TEST_F(StageLayout, DisplayUnpluggedDuringADragHandOffLosesNoCharacter) {
  const Display a{0, 0, 1280, 800, 1.0}, b{1280, 0, 1024, 768, 1.0};
  host.display_list = {a, b};
  host.primary = a;
  layout_stage(host, state);
  const json character = {{"id", "w1"}, {"mood", "curious"}};
  // From here the character belongs to overlay-1's page: main has been told to let it go. If
  // overlay-1 closed without passing it on, it would be lost.
  ASSERT_TRUE(cross_drag(host, state, "main", "right", character, 0.5));
  ASSERT_EQ(host.sent_named("adopt").size(), 1u);
  host.clear_sent();

  host.display_list = {a};
  // b is gone, so overlay-1 becomes the spare and is recalled, while the drag still points to it.
  layout_stage(host, state);
  EXPECT_EQ(host.sent_named("recall"), (std::vector<SentEvent>{{"overlay-1", "recall", nullptr}}));
  // The adopting page answers "recall" as it should; the home window gets the character back.
  send_home(host, state, "overlay-1", character);
  host.drain();
  EXPECT_EQ(host.sent_named("incoming-home"),
            (std::vector<SentEvent>{{"main", "incoming-home", json{{"state", character}}}}));
  EXPECT_EQ(host.closed, (std::vector<std::string>{"overlay-1"}));
  // The drag stays on until a page ends it, so the pointer is never lost on the way; then all is idle again.
  EXPECT_TRUE(state.drag.copy().active);
  // Refused because the layout has left main as the only slot. The refusal does not end the drag;
  // end_cross_drag does.
  EXPECT_FALSE(cross_drag(host, state, "main", "right", character, 0.5)) << "no neighbour is left";
  end_cross_drag(host, state);
  EXPECT_FALSE(state.drag.copy().active);
  EXPECT_EQ(host.exit_requested(), std::nullopt);
}

TEST_F(OverlayOfARemovedDisplay, DisplayBackWithinTheGraceKeepsTheWindow) {
  struct Case {
    const char* name;
    bool sent_home;  // the page answered "recall" before the display came back
  };
  // The second case starts from the state the first leaves at its end: display gone and overlay-1
  // recalled again, just as the fixture set it up.
  for (const Case& c : std::vector<Case>{{"no answer yet", false}, {"answered, close still queued", true}}) {
    SCOPED_TRACE(c.name);
    if (c.sent_home) send_home(host, state, "overlay-1", json{{"id", "w1"}});
    // Lets part of the grace pass first, so the display returns while the closing is under way.
    host.advance(kRecallGrace / 2);
    host.calls.clear();
    host.display_list = {a, b};
    layout_stage(host, state);
    // Runs the close that the answer queued, and the next line passes the moment of the grace
    // timer. The layout has taken the window back by then, so neither may close it.
    host.drain();
    host.advance(kRecallGrace * 2);

    // The same window, shown and placed again: no second window under the label, nothing closed.
    EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "create overlay-1"), 0);
    EXPECT_TRUE(host.closed.empty());
    ASSERT_TRUE(host.windows.contains("overlay-1"));
    EXPECT_TRUE(host.windows.at("overlay-1").visible);
    EXPECT_EQ(host.windows.at("overlay-1").x, 1280);
    EXPECT_EQ(labels_of(state.stage_slots.copy()), (std::vector<std::string>{"main", "overlay-1"}));
    EXPECT_EQ(get_window_config(state, "overlay-1")["neighbors"]["left"], "main");
    EXPECT_TRUE(state.closing_overlays.copy().empty());

    // Gone again: the whole closing starts over.
    host.clear_sent();
    host.display_list = {a};
    layout_stage(host, state);
    // A new recall must go out. A leftover entry from the first closing would have suppressed it,
    // as it does for a repeated layout during the grace.
    EXPECT_EQ(host.sent_named("recall"), (std::vector<SentEvent>{{"overlay-1", "recall", nullptr}}));
    EXPECT_FALSE(host.windows.at("overlay-1").visible);
    host.clear_sent();
  }
}

// The second layout takes away the display the drag points to. The drag must stay active with its
// old target, since a page ends it, not a layout.
TEST_F(StageLayout, LayoutLeavesTheDragAlone) {
  host.display_list = {{0, 0, 100, 100, 1.0}, {100, 0, 100, 100, 1.0}};
  layout_stage(host, state);
  ASSERT_TRUE(cross_drag(host, state, "main", "right", json::object(), 0.5));
  host.display_list = {{0, 0, 100, 100, 1.0}};
  layout_stage(host, state);
  EXPECT_TRUE(state.drag.copy().active);
  EXPECT_EQ(state.drag.copy().target, "overlay-1");
}

TEST(BuildStageWindow, PageDependsOnTheActiveContent) {
  auto dir =
      std::filesystem::temp_directory_path() / ("stage-test-" + std::to_string(std::random_device{}()));
  // Made here because opening a file for writing does not create its directory.
  std::filesystem::create_directories(dir / "content");
  struct Case {
    const char* name;
    // An empty text differs from nothing: the host then has a data directory, but no state file is
    // written in it.
    std::optional<std::string> state_file;  // nothing: no data directory at all
    std::string url;
  };
  // The built-in page is the answer unless the state file names an active version; a previous
  // version alone is not used.
  const std::vector<Case> cases = {
      {"no data directory", std::nullopt, "builtin://app/index.html"},
      {"no state file", "", "builtin://app/index.html"},
      {"nothing active", R"({"active":"","previous":"v1"})", "builtin://app/index.html"},
      // The directory need not exist: the state naming a version is enough.
      {"active version", R"({"active":"v7"})", std::string(config::kContentIndexUrl)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    // Clears what the case before wrote; otherwise "no state file" would depend on the order of
    // the cases. Removing a file that is not there is no error.
    std::filesystem::remove(dir / "content" / "current.json");
    if (c.state_file) {
      host.data_directory = dir;
      if (!c.state_file->empty()) std::ofstream(dir / "content" / "current.json") << *c.state_file;
    }
    ASSERT_TRUE(build_stage_window(host, "overlay-3").has_value());
    const test::FakeWindow& w = host.windows.at("overlay-3");
    EXPECT_EQ(w.url, c.url);
    EXPECT_EQ(w.settings.title, "Wispkins");
    EXPECT_TRUE(w.settings.transparent && w.settings.always_on_top && w.settings.visible);
    EXPECT_FALSE(w.settings.decorations || w.settings.resizable || w.settings.minimizable ||
                 w.settings.maximizable || w.settings.shadow);
    EXPECT_TRUE(w.idle) << "an overlay starts with nothing to show";
    ASSERT_TRUE(build_stage_window(host, "main").has_value());
    EXPECT_FALSE(host.windows.at("main").idle) << "the home window never is idle";
  }
  FakeHost host;
  host.create_failures["overlay-3"] = "refused";
  // The host's own reason must come back unchanged, as the layout puts it into its message about
  // the overlay.
  auto failed = build_stage_window(host, "overlay-3");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "refused");
  std::filesystem::remove_all(dir);
}

TEST_F(StageLayout, HomeDirectedCommands) {
  // Before any layout everything addresses "main".
  send_home(host, state, "main", json{{"hp", 3}});
  EXPECT_EQ(host.sent(), (std::vector<SentEvent>{{"main", "incoming-home", json{{"state", {{"hp", 3}}}}}}));
  // There are no slots before the first layout, so there is nobody to recall and the one event
  // from above stays alone.
  recall(host, state);
  EXPECT_EQ(host.sent().size(), 1u);

  host.display_list = {{0, 0, 100, 100, 1.0}, {100, 0, 100, 100, 1.0}, {200, 0, 100, 100, 1.0}};
  // With the middle display as primary the slots are overlay-0, main and overlay-2, so home has an
  // overlay on each side.
  host.primary = host.display_list[1];
  layout_stage(host, state);
  host.clear_sent();

  // The recall goes to the slots other than home, in slot order. Home is left out because the
  // characters are to return there.
  recall(host, state);
  EXPECT_EQ(host.sent(),
            (std::vector<SentEvent>{{"overlay-0", "recall", nullptr}, {"overlay-2", "recall", nullptr}}));

  // Acts on the home window alone, and does not last: the next layout puts the window on top
  // again.
  set_overlay_top(host, state, false);
  EXPECT_FALSE(host.windows.at("main").always_on_top);
  EXPECT_TRUE(host.windows.at("overlay-0").always_on_top);
  EXPECT_TRUE(host.windows.at("overlay-2").always_on_top);
  layout_stage(host, state);
  EXPECT_TRUE(host.windows.at("main").always_on_top);

  // A home window that does not exist is not asked for anything.
  state.home_label.set("overlay-9");
  host.calls.clear();
  set_overlay_top(host, state, true);
  EXPECT_TRUE(host.calls.empty());
  host.clear_sent();
  // The event is addressed by the home label without a look at the windows, and a null state is
  // passed on as it is.
  send_home(host, state, "main", nullptr);
  EXPECT_EQ(host.sent(), (std::vector<SentEvent>{{"overlay-9", "incoming-home", json{{"state", nullptr}}}}));
}

// Neither a window nor a layout is needed for the regions to be stored. A single region replaces a
// whole list, and a negative width is kept as sent; sorting out sizes is left to those who read
// the entry.
TEST(HitRegions, EachUpdateReplacesTheCallersEntry) {
  FakeHost host;
  AppState state;
  update_hit_regions(host, state, "main", {{0, 0, 1, 1}, {2, 2, 1, 1}, {4, 4, 1, 1}});
  update_hit_regions(host, state, "overlay-1", {{9, 9, 9, 9}});
  update_hit_region(host, state, "main", {5, 6, -7, 0});
  auto regions = state.hit_regions.copy();
  EXPECT_EQ(regions.at("main"), (std::vector<RectIn>{{5, 6, -7, 0}}));
  EXPECT_EQ(regions.at("overlay-1"), (std::vector<RectIn>{{9, 9, 9, 9}}));
  update_hit_regions(host, state, "main", {});
  // The entry must still exist, just empty: at() would throw if the update had erased it.
  EXPECT_TRUE(state.hit_regions.copy().at("main").empty());
}

// Three displays in a row; the middle one is home.
struct CrossDisplayDrag : StageLayout {
  void SetUp() override {
    StageLayout::SetUp();
    host.display_list = {{-1920, 0, 1920, 1080, 1.0}, {0, 0, 1920, 1080, 1.0}, {1920, 0, 1920, 1080, 1.0}};
    // The middle display has index 1, so the slots are overlay-0, main and overlay-2 from left to
    // right.
    host.primary = host.display_list[1];
    layout_stage(host, state);
    // Drops the layout's own event, so the tests count just those of the drag.
    host.clear_sent();
  }
};

// The exact text "right" goes right; anything else goes left, including other capitals, a trailing
// space and an empty text. The edge is the side where the character enters, opposite to the
// direction: going right it comes in at the left edge.
TEST_F(CrossDisplayDrag, DirectionPicksTheNeighbour) {
  struct Case {
    std::string dir;
    std::string target, edge;
  };
  const std::vector<Case> cases = {
      {"right", "overlay-2", "left"},  {"left", "overlay-0", "right"},   {"Right", "overlay-0", "right"},
      {"RIGHT", "overlay-0", "right"}, {"right ", "overlay-0", "right"}, {"up", "overlay-0", "right"},
      {"", "overlay-0", "right"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    // Puts the drag back to idle, so the state checked below comes from this case. Ending it sends
    // an event of its own, which is why the clearing follows.
    end_cross_drag(host, state);
    host.clear_sent();
    // The page wrote its members out of order; the hand-off events carry them in ascending key order.
    json payload = {
        {"id", "cat-1"}, {"mood", {{"z", 1}, {"a", 2}}}, {"bag", json::array({{{"y", 1}, {"x", 2}}})}};
    ASSERT_TRUE(cross_drag(host, state, "main", c.dir, payload, 0.25));
    auto events = host.sent();
    ASSERT_EQ(events.size(), 2u);
    // The caller hears first that it must let the character go, and then the neighbour is told to
    // take it.
    EXPECT_EQ(events[0], (SentEvent{"main", "depart", json{{"id", "cat-1"}}}));
    EXPECT_EQ(events[1].target, c.target);
    EXPECT_EQ(events[1].name, "adopt");
    // Compared as text to pin the key order, which is ascending at each level, also inside the
    // nested mood and bag.
    EXPECT_EQ(events[1].payload.dump(),
              R"({"edge":")" + c.edge +
                  R"(","entryFracY":0.25,"state":{"bag":[{"x":2,"y":1}],"id":"cat-1","mood":{"a":2,"z":1}},)"
                  R"("target":")" +
                  c.target + R"("})");
    DragState drag = state.drag.copy();
    EXPECT_TRUE(drag.active);
    EXPECT_EQ(drag.target, c.target);
  }
}

TEST_F(CrossDisplayDrag, DepartOnlyForATextId) {
  struct Case {
    const char* name;
    json payload;
    bool depart;
  };
  // Any text counts as an id, even an empty one. A payload of another kind does not stop the
  // hand-off; it just sends no "depart", because there is no id to name.
  const std::vector<Case> cases = {
      {"text id", {{"id", "x"}}, true},
      {"empty text id", {{"id", ""}}, true},
      {"numeric id", {{"id", 42}}, false},
      {"no id", {{"name", "x"}}, false},
      {"null", nullptr, false},
      {"array holding an id pair", json::array({"id", "x"}), false},
      {"text", "id", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.clear_sent();
    // The drag is never ended between the cases, so from the second on this also checks a new
    // hand-off during an active drag. The entry fraction -3.5 lies outside the display and must
    // arrive without being clamped.
    ASSERT_TRUE(cross_drag(host, state, "overlay-2", "left", c.payload, -3.5));
    auto events = host.sent();
    ASSERT_EQ(events.size(), c.depart ? 2u : 1u);
    if (c.depart) {
      // Read just in the cases that have an id, since looking up a missing key in a const json is
      // undefined behaviour.
      EXPECT_EQ(events[0], (SentEvent{"overlay-2", "depart", json{{"id", c.payload["id"]}}}));
    }
    EXPECT_EQ(events.back().name, "adopt");
    EXPECT_EQ(events.back().target, "main");
    EXPECT_EQ(events.back().payload["state"], c.payload);
    EXPECT_EQ(events.back().payload["entryFracY"], -3.5);
  }
}

TEST_F(CrossDisplayDrag, NoNeighbourOrNoSlotChangesNothing) {
  // overlay-0 is the leftmost display and "settings" has no slot. Both calls must return before
  // they send anything or start a drag.
  EXPECT_FALSE(cross_drag(host, state, "overlay-0", "left", {{"id", "x"}}, 0.5));
  EXPECT_FALSE(cross_drag(host, state, "settings", "right", {{"id", "x"}}, 0.5));
  EXPECT_TRUE(host.sent().empty());
  EXPECT_FALSE(state.drag.copy().active);

  // Through the middle display and off the far edge: the last hand-off's target stays.
  ASSERT_TRUE(cross_drag(host, state, "overlay-0", "right", nullptr, 0.5));
  // The second hand-off moves the target from main to overlay-2, the rightmost display, from which
  // the next step to the right must fail.
  ASSERT_TRUE(cross_drag(host, state, "main", "right", nullptr, 0.5));
  host.clear_sent();
  EXPECT_FALSE(cross_drag(host, state, "overlay-2", "right", nullptr, 1.5));
  EXPECT_TRUE(host.sent().empty());
  DragState drag = state.drag.copy();
  EXPECT_TRUE(drag.active);
  EXPECT_EQ(drag.target, "overlay-2");

  end_cross_drag(host, state);
  drag = state.drag.copy();
  // Ending clears the target too, so no old label is left for the next drag, and ending again
  // leaves it that way.
  EXPECT_FALSE(drag.active);
  EXPECT_EQ(drag.target, "");
  end_cross_drag(host, state);
  EXPECT_FALSE(state.drag.copy().active);
  EXPECT_EQ(state.drag.copy().target, "");
}

// The window where the drag began keeps the pointer; its moves reach the adopting window in that window's own
// logical pixels, whatever the two displays' scales, and the drag's end reaches it once.
TEST_F(CrossDisplayDrag, MovesAndTheEndReachTheAdoptingWindow) {
  EXPECT_FALSE(drag_move(host, state, "main", 2000, 10)) << "no drag";
  // Set after the layout, whose slots still say scale 1. The expected positions use these values,
  // so the conversion has to go by the windows' scales and not by the slots'.
  host.windows.at("overlay-2").scale = 2.0;
  host.windows.at("main").scale = 1.5;
  ASSERT_TRUE(cross_drag(host, state, "main", "right", json{{"id", "w"}}, 0.5));
  host.clear_sent();

  struct Case {
    const char* name;
    std::string caller;
    double x, y;
    std::optional<std::pair<double, double>> heard;  // in overlay-2's pixels; nothing: no event
  };
  // A position goes from the caller's points to pixels on the whole desktop and on to the target's
  // points. For the first case, 1290 * 1.5 is 1935, which is 15 px past overlay-2's left edge at
  // 1920, and halved 7.5; down, 100 * 1.5 / 2 is 75. From overlay-0, which starts at -1920, x 100
  // is -1820 on the desktop and -1870 for the target. Results outside the target are passed on as
  // well.
  const std::vector<Case> cases = {
      {"just over the edge", "main", 1290, 100, std::pair{(1290 * 1.5 - 1920) / 2, 75.0}},
      {"still on the caller's display", "main", 1000, -40, std::pair{(1500.0 - 1920) / 2, -30.0}},
      {"from the display on the left", "overlay-0", 100, 200, std::pair{(-1820.0 - 1920) / 2, 100.0}},
      {"the adopting window itself", "overlay-2", 5, 5, std::nullopt},
      {"a window off the stage", "settings", 5, 5, std::nullopt},
      {"not a number", "main", std::numeric_limits<double>::infinity(), 5, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.clear_sent();
    // The return value says whether the move was passed on, so it must agree with the events.
    EXPECT_EQ(drag_move(host, state, c.caller, c.x, c.y), c.heard.has_value());
    auto events = host.sent();
    if (!c.heard) {
      EXPECT_TRUE(events.empty());
      continue;
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0],
              (SentEvent{"overlay-2", "drag-move",
                         json{{"target", "overlay-2"}, {"x", c.heard->first}, {"y", c.heard->second}}}));
  }

  host.clear_sent();
  end_cross_drag(host, state);
  // The end goes to the adopting window and names it, although the target in the state is cleared
  // by the same call.
  EXPECT_EQ(host.sent(), (std::vector<SentEvent>{{"overlay-2", "drag-end", json{{"target", "overlay-2"}}}}));
  host.clear_sent();
  // With the drag over there is no target left to tell, so neither a second end nor a late move
  // may send anything.
  end_cross_drag(host, state);
  EXPECT_FALSE(drag_move(host, state, "main", 1290, 100));
  EXPECT_TRUE(host.sent().empty()) << "a drag that is over ends again, or moves";
}

}  // namespace
}  // namespace wispkins
