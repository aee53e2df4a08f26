// The pointer and display watcher: one tick at a time against the in-memory host, and as the timer the shell
// starts.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "core/stage/stage.h"
#include "support/fake_host.h"

namespace wispkins {
namespace {

using test::FakeHost;
using test::SentEvent;

const Display kLeft{0, 0, 1920, 1080, 1.0};
const Display kRight{1920, 0, 1280, 1024, 2.0};

// Home on the left, overlay-1 on the right at scale 2; the layout has run and its traces are cleared.
struct PointerWatcher : ::testing::Test {
  FakeHost host;
  AppState state;
  WatcherState watcher;

  void SetUp() override {
    host.add_window("main");
    host.display_list = {kLeft, kRight};
    host.primary = kLeft;
    layout_stage(host, state);
    host.windows.at("overlay-1").scale = 2.0;
    listen_for_cursor(state, "main", true);  // both pages follow the pointer
    listen_for_cursor(state, "overlay-1", true);
    forget();
  }

  void forget() {
    host.calls.clear();
    host.clear_sent();
  }

  // One tick with the pointer at (x, y); returns the pointer-ignore requests it made.
  std::vector<std::string> tick_at(int32_t x, int32_t y) {
    forget();
    host.pointer = PhysicalPoint{x, y};
    watcher_tick(host, state, watcher);
    return ignore_calls();
  }

  std::vector<std::string> ignore_calls() const {
    std::vector<std::string> out;
    for (auto& c : host.calls) {
      if (c.starts_with("ignore ")) out.push_back(c);
    }
    return out;
  }

  json cursor_for(const std::string& label) const {
    json found;
    int count = 0;
    for (auto& e : host.sent_named("cursor")) {
      if (e.target == label) {
        found = e.payload;
        ++count;
      }
    }
    EXPECT_LE(count, 1) << "more than one cursor event for " << label;
    return found;
  }

  // Runs ticks until the counter reaches `tick` (display checks included).
  void run_until(uint32_t tick) {
    while (watcher.tick < tick) watcher_tick(host, state, watcher);
  }
};

json off(const std::string& label) {
  return json::array({-100000, -100000, label});
}

TEST_F(PointerWatcher, CursorGoesToEveryWindowInItsOwnPoints) {
  struct Case {
    const char* name;
    int32_t x, y;
    json main, overlay;
  };
  const std::vector<Case> cases = {
      {"top-left corner of home", 0, 0, json::array({0, 0, "main"}), off("overlay-1")},
      {"last pixel of home", 1919, 1079, json::array({1919, 1079, "main"}), off("overlay-1")},
      {"boundary pixel belongs to the right display", 1920, 10, off("main"),
       json::array({0, 5, "overlay-1"})},
      {"scaled local position", 2220, 1023, off("main"), json::array({150, 511.5, "overlay-1"})},
      {"below the right display", 1920, 1024, off("main"), off("overlay-1")},
      {"left of everything", -1, 0, off("main"), off("overlay-1")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tick_at(c.x, c.y);
    EXPECT_EQ(cursor_for("main"), c.main);
    EXPECT_EQ(cursor_for("overlay-1"), c.overlay);
    EXPECT_EQ(host.sent_named("cursor").size(), 2u);
  }
}

// A page that does not listen for "cursor" is not sent it; its pass-through follows its regions as before.
TEST_F(PointerWatcher, CursorGoesOnlyToPagesThatListen) {
  update_hit_region(host, state, "overlay-1", {0, 0, 100, 100});
  listen_for_cursor(state, "overlay-1", false);
  const struct {
    const char* name;
    int32_t x, y;
    std::vector<SentEvent> sent;
    std::vector<std::string> ignore;
  } cases[] = {
      {"pointer on the listening window", 10, 10, {{"main", "cursor", json::array({10, 10, "main"})}}, {}},
      {"pointer in the silent window's region",
       1930,
       10,
       {{"main", "cursor", off("main")}},
       {"ignore overlay-1 off"}},
      {"pointer leaves the region", 2300, 500, {{"main", "cursor", off("main")}}, {"ignore overlay-1 on"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tick_at(c.x, c.y), c.ignore);
    EXPECT_EQ(host.sent(), c.sent);
  }

  listen_for_cursor(state, "main", false);
  tick_at(10, 10);
  EXPECT_TRUE(host.sent().empty());
  listen_for_cursor(state, "overlay-1", true);
  tick_at(1930, 10);
  EXPECT_EQ(host.sent(), (std::vector<SentEvent>{{"overlay-1", "cursor", json::array({5, 5, "overlay-1"})}}));
}

TEST_F(PointerWatcher, ScaleComesFromTheWindowElseFromTheSlot) {
  test::FakeWindow& overlay = host.windows.at("overlay-1");
  overlay.scale = 4.0;
  tick_at(2220, 40);
  EXPECT_EQ(cursor_for("overlay-1"), json::array({75, 10, "overlay-1"}));

  overlay.scale_fails = true;  // the slot says 2
  tick_at(2220, 40);
  EXPECT_EQ(cursor_for("overlay-1"), json::array({150, 20, "overlay-1"}));

  // Unusable numbers reach the page as null rather than as something it cannot parse.
  overlay.scale_fails = false;
  overlay.scale = 0.0;
  tick_at(2220, 0);
  EXPECT_EQ(cursor_for("overlay-1"), json::array({nullptr, nullptr, "overlay-1"}));
  EXPECT_EQ(host.sent_named("cursor").back().payload.dump(), R"([null,null,"overlay-1"])");
}

TEST_F(PointerWatcher, HitRectangleEdgesAreInside) {
  host.windows.at("main").scale = 2.0;
  update_hit_region(host, state, "main", {10, 20, 30, 40});
  struct Case {
    int32_t x, y;  // physical; local is half
    bool hit;
  };
  const std::vector<Case> cases = {
      {20, 40, true},  {80, 120, true}, {80, 40, true},   {20, 120, true},  {50, 80, true},
      {19, 40, false}, {20, 39, false}, {81, 120, false}, {80, 121, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    watcher = WatcherState{};
    std::vector<std::string> expected;
    if (c.hit) expected.push_back("ignore main off");
    EXPECT_EQ(tick_at(c.x, c.y), expected);
  }
}

TEST_F(PointerWatcher, PassThroughFollowsTheCache) {
  update_hit_regions(host, state, "main", {{100, 100, 50, 50}, {400, 400, 10, 10}});
  struct Step {
    const char* name;
    int32_t x, y;
    std::vector<std::string> requests;
  };
  const std::vector<Step> steps = {
      {"outside, no cache entry: left alone", 10, 10, {}},
      {"enters a region", 120, 120, {"ignore main off"}},
      {"stays inside", 125, 125, {}},
      {"into the second region", 405, 405, {}},
      {"leaves", 10, 10, {"ignore main on"}},
      {"stays outside", 11, 10, {}},
      {"back in", 150, 150, {"ignore main off"}},
      {"onto the other display", 2000, 10, {"ignore main on"}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(tick_at(s.x, s.y), s.requests);
  }
}

TEST_F(PointerWatcher, WindowsWithoutRegionsReceiveOnlyDuringADrag) {
  update_hit_regions(host, state, "main", {});  // overlay-1 never sent any
  for (auto [x, y] : {std::pair{0, 0}, std::pair{500, 500}, std::pair{1920, 0}, std::pair{2500, 700}}) {
    EXPECT_EQ(tick_at(x, y), std::vector<std::string>{});
  }

  ASSERT_TRUE(cross_drag(host, state, "main", "right", json::object(), 0.5));
  EXPECT_EQ(tick_at(500, 500), (std::vector<std::string>{"ignore main off", "ignore overlay-1 off"}));
  EXPECT_EQ(tick_at(5000, 5000), std::vector<std::string>{});  // pointer on no display: still receiving

  end_cross_drag(host, state);
  EXPECT_EQ(tick_at(500, 500), (std::vector<std::string>{"ignore main on", "ignore overlay-1 on"}));
}

TEST_F(PointerWatcher, AfterADragRegionsDecideAgain) {
  update_hit_region(host, state, "main", {0, 0, 100, 100});
  ASSERT_TRUE(cross_drag(host, state, "overlay-1", "left", json::object(), 0.5));
  EXPECT_EQ(tick_at(50, 50), (std::vector<std::string>{"ignore main off", "ignore overlay-1 off"}));
  end_cross_drag(host, state);
  // The pointer is on main's region: main keeps receiving without a new request.
  EXPECT_EQ(tick_at(50, 50), (std::vector<std::string>{"ignore overlay-1 on"}));
}

TEST_F(PointerWatcher, ReLayoutKeepsTheCharacterClickable) {
  update_hit_region(host, state, "main", {100, 100, 50, 50});
  run_until(65);
  EXPECT_EQ(tick_at(120, 120), std::vector<std::string>{"ignore main off"});  // tick 66: baseline
  EXPECT_EQ(host.drain(), 0);
  EXPECT_EQ(host.windows.at("main").ignoring, false);

  host.display_list.push_back({3200, 0, 800, 600, 1.0});
  run_until(131);
  tick_at(120, 120);  // tick 132: the layout changed
  EXPECT_EQ(host.drain(), 1);
  EXPECT_TRUE(host.windows.contains("overlay-2"));
  EXPECT_EQ(host.sent_named("reconfigure").size(), 1u);
  EXPECT_EQ(host.windows.at("main").ignoring, true);  // the layout set every stage window ignoring

  // The pointer never left the character: the next tick makes it receive again.
  EXPECT_EQ(tick_at(121, 121), std::vector<std::string>{"ignore main off"});
  EXPECT_EQ(host.windows.at("main").ignoring, false);
  EXPECT_EQ(tick_at(10, 10), std::vector<std::string>{"ignore main on"});
  // A window that was not receiving is left as the layout set it.
  EXPECT_EQ(host.windows.at("overlay-2").ignoring, true);
}

// A window is idle until it shows something: a hit region, or the dragged character handed to it. The home
// window always shows. Once shown, a window stays shown; a window the layout creates again starts idle.
TEST_F(PointerWatcher, WindowsAreIdleUntilTheyFirstShowSomething) {
  auto idle = [&] { return std::pair{host.windows.at("main").idle, host.windows.at("overlay-1").idle}; };
  tick_at(10, 10);
  EXPECT_EQ(idle(), std::pair(false, true));
  update_hit_regions(host, state, "overlay-1", {});
  tick_at(10, 10);
  EXPECT_EQ(idle(), std::pair(false, true)) << "an empty list shows nothing";

  update_hit_region(host, state, "overlay-1", {0, 0, 10, 10});
  tick_at(10, 10);
  EXPECT_EQ(idle(), std::pair(false, false));
  update_hit_regions(host, state, "overlay-1", {});
  tick_at(10, 10);
  EXPECT_EQ(idle(), std::pair(false, false)) << "a shown window went back to idle";
  EXPECT_TRUE(host.calls.empty()) << "unchanged state asked again: " << host.calls.front();

  // A display plugged in: its new overlay-2 is idle; overlay-1 keeps what it showed.
  run_until(66);  // the display baseline
  host.display_list.push_back({3200, 0, 800, 600, 1.0});
  run_until(131);
  tick_at(10, 10);
  EXPECT_EQ(host.drain(), 1);
  tick_at(10, 10);
  EXPECT_TRUE(host.windows.at("overlay-2").idle);
  EXPECT_FALSE(host.windows.at("overlay-1").idle);
}

TEST_F(PointerWatcher, ADraggedCharacterLeavesTheIdlePathBeforeItArrives) {
  struct Case {
    const char* name;
    bool ends_before_a_tick;
  };
  for (const Case k :
       {Case{"drag still on at the next tick", false}, Case{"drag over before the next tick", true}}) {
    SCOPED_TRACE(k.name);
    WatcherState fresh;
    watcher = fresh;
    end_cross_drag(host, state);
    update_hit_regions(host, state, "overlay-1", {});
    host.windows.at("overlay-1").idle = false;
    tick_at(10, 10);
    ASSERT_TRUE(host.windows.at("overlay-1").idle);

    forget();
    ASSERT_TRUE(cross_drag(host, state, "main", "right", json::object(), 0.5));
    EXPECT_FALSE(host.windows.at("overlay-1").idle) << "the hand-off left the target idle";
    EXPECT_EQ(host.calls, std::vector<std::string>{"idle overlay-1 off"});
    if (k.ends_before_a_tick) end_cross_drag(host, state);
    tick_at(10, 10);
    end_cross_drag(host, state);
    tick_at(10, 10);
    EXPECT_FALSE(host.windows.at("overlay-1").idle);
  }
}

TEST_F(PointerWatcher, DisplayChecksRunEvery66thTickAgainstABaseline) {
  // A change between the startup layout and the first check goes into the baseline.
  host.display_list = {kRight, kLeft, {-800, 0, 800, 600, 1.0}};
  run_until(65);
  EXPECT_EQ(watcher.signature, std::nullopt);
  run_until(66);
  EXPECT_EQ(watcher.signature, display_signature(host.display_list));
  EXPECT_EQ(host.drain(), 0);

  struct Step {
    const char* name;
    std::vector<Display> displays;
    bool fails;
    int relayouts;
  };
  const std::vector<Step> steps = {
      {"same displays", host.display_list, false, 0},
      {"reordered", {{-800, 0, 800, 600, 1.0}, kLeft, kRight}, false, 0},
      {"scale changed", {{-800, 0, 800, 600, 1.25}, kLeft, kRight}, false, 1},
      {"list unavailable", {kLeft}, true, 0},
      {"one removed", {kLeft, kRight}, false, 1},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    host.display_list = s.displays;
    host.displays_fail = s.fails;
    std::optional<std::string> before = watcher.signature;
    run_until(watcher.tick + 65);
    EXPECT_EQ(host.drain(), 0) << "a display check between the 66th ticks";
    run_until(watcher.tick + 1);
    EXPECT_EQ(host.drain(), s.relayouts);
    if (s.fails) {
      EXPECT_EQ(watcher.signature, before);
    } else {
      EXPECT_EQ(watcher.signature, display_signature(s.displays));
    }
  }
}

TEST_F(PointerWatcher, CounterWrapsIntoADisplayCheck) {
  watcher.tick = std::numeric_limits<uint32_t>::max();
  watcher_tick(host, state, watcher);
  EXPECT_EQ(watcher.tick, 0u);
  EXPECT_EQ(watcher.signature, display_signature(host.display_list));
}

TEST_F(PointerWatcher, WithoutAHomeWindowOnlyTheDisplayCheckStops) {
  host.windows.erase("main");
  update_hit_region(host, state, "overlay-1", {0, 0, 100, 100});
  run_until(65);
  EXPECT_EQ(tick_at(1940, 20), std::vector<std::string>{"ignore overlay-1 off"});
  EXPECT_EQ(watcher.tick, 66u);
  EXPECT_EQ(watcher.signature, std::nullopt);
  EXPECT_EQ(host.sent(),
            (std::vector<SentEvent>{{"overlay-1", "cursor", json::array({10, 10, "overlay-1"})}}));
}

TEST_F(PointerWatcher, UnreadableWindowOrPointerGetsNothing) {
  update_hit_region(host, state, "main", {0, 0, 100, 100});
  update_hit_region(host, state, "overlay-1", {0, 0, 100, 100});
  ASSERT_TRUE(cross_drag(host, state, "main", "right", json::object(), 0.5));

  host.windows.at("overlay-1").position_fails = true;
  EXPECT_EQ(tick_at(10, 10), std::vector<std::string>{"ignore main off"});
  EXPECT_EQ(host.sent(), (std::vector<SentEvent>{{"main", "cursor", json::array({10, 10, "main"})}}));

  host.pointer.reset();
  forget();
  watcher_tick(host, state, watcher);
  EXPECT_TRUE(host.sent().empty());
  EXPECT_TRUE(host.calls.empty());
}

// The watcher as the shell starts it: a timer on the host's main loop, driven here by the virtual clock.
TEST(WatcherTimer, TicksEvery30MsAndChecksTheDisplaysEvery66thTick) {
  FakeHost host;
  AppState state;
  host.add_window("main");
  host.display_list = {kLeft, kRight};
  host.primary = kLeft;
  layout_stage(host, state);
  update_hit_region(host, state, "main", {100, 100, 50, 50});
  listen_for_cursor(state, "main", true);
  listen_for_cursor(state, "overlay-1", true);
  host.pointer = PhysicalPoint{120, 120};
  host.clear_sent();
  const auto cursors_for = [&](const std::string& label) {
    size_t n = 0;
    for (auto& e : host.sent_named("cursor")) n += e.target == label;
    return n;
  };

  start_watcher(host, state);
  host.advance(std::chrono::milliseconds(29));
  EXPECT_TRUE(host.sent().empty());
  host.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(host.sent(), (std::vector<SentEvent>{{"main", "cursor", json::array({120, 120, "main"})},
                                                 {"overlay-1", "cursor", off("overlay-1")}}));
  EXPECT_EQ(host.windows.at("main").ignoring, false);
  EXPECT_EQ(host.windows.at("overlay-1").ignoring, true);
  host.advance(std::chrono::milliseconds(60));
  EXPECT_EQ(cursors_for("main"), 3u);
  EXPECT_EQ(cursors_for("overlay-1"), 3u);

  // Tick 66 takes the baseline; a display that goes away is noticed at tick 132, not before.
  host.advance(std::chrono::milliseconds(30 * 63));
  host.display_list = {kLeft};
  host.advance(std::chrono::milliseconds(30 * 65));
  host.drain();
  EXPECT_TRUE(host.windows.contains("overlay-1"));
  EXPECT_TRUE(host.sent_named("recall").empty());
  host.advance(std::chrono::milliseconds(30));
  host.drain();
  EXPECT_EQ(host.sent_named("recall"), (std::vector<SentEvent>{{"overlay-1", "recall", nullptr}}));
  ASSERT_TRUE(host.windows.contains("overlay-1"));
  EXPECT_FALSE(host.windows.at("overlay-1").visible);
  EXPECT_EQ(cursors_for("main"), 132u);
  host.advance(kRecallGrace);
  EXPECT_FALSE(host.windows.contains("overlay-1"));
  EXPECT_EQ(host.off_main_thread_calls.load(), 0);
}

// A drag ends with the press it was made with, even when no page ends it; one begun without a held button
// (or where the platform cannot tell) lasts until a page ends it.
TEST_F(PointerWatcher, TheReleaseOfTheDragsPressEndsIt) {
  struct Case {
    const char* name;
    std::vector<std::optional<bool>> pressed;  // the host's answer at each tick
    bool hand_on_midway;                       // a second hand-off before the last tick
    bool ended;
  };
  const std::vector<Case> cases = {
      {"held, then released", {true, true, false}, false, true},
      {"held, handed on, released", {true, true, false}, true, true},
      {"never held", {false, false, false}, false, false},
      {"the platform cannot tell", {std::nullopt, std::nullopt}, false, false},
      {"still held", {true, true, true}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(cross_drag(host, state, "main", "right", json::object(), 0.5));
    tick_at(500, 500);
    for (size_t i = 0; i < c.pressed.size(); ++i) {
      if (c.hand_on_midway && i + 1 == c.pressed.size()) {
        ASSERT_TRUE(cross_drag(host, state, "overlay-1", "left", json::object(), 0.5));
      }
      host.pressed = c.pressed[i];
      tick_at(2500, 500);
    }
    EXPECT_EQ(state.drag.copy().active, !c.ended);
    const auto ends = host.sent_named("drag-end");
    if (c.ended) {
      ASSERT_EQ(ends.size(), 1u);
      EXPECT_EQ(ends[0].target, c.hand_on_midway ? "main" : "overlay-1");
      // The windows follow their (empty) regions again on the tick that saw the release.
      EXPECT_EQ(ignore_calls(), (std::vector<std::string>{"ignore main on", "ignore overlay-1 on"}));
    } else {
      EXPECT_TRUE(ends.empty());
      EXPECT_TRUE(ignore_calls().empty());
    }
    host.pressed.reset();
    end_cross_drag(host, state);
    tick_at(500, 500);
  }
}

}  // namespace
}  // namespace wispkins
