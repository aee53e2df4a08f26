// Tray icon, menu actions and the global hide shortcut, on the in-memory host.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/hide_shortcut.h"
#include "core/icon.h"
#include "core/tray.h"
#include "support/fake_host.h"

namespace wispkins {
namespace {

using test::FakeHost;
using test::SentEvent;

TEST(TrayMenu, BuildsTheTrayWithTheDefaultIconAndTheSevenEntries) {
  FakeHost host;
  ASSERT_TRUE(build_tray(host, "main"));
  ASSERT_TRUE(host.tray.has_value());
  const TraySettings& tray = *host.tray;
  EXPECT_EQ(tray.id, "main-tray");
  EXPECT_EQ(tray.tooltip, "Wispkins");
  EXPECT_FALSE(tray.menu_on_left_click);
  EXPECT_EQ(tray.icon_size, 32u);
  EXPECT_EQ(tray.icon_rgba, default_window_icon());

  // A separator has neither id nor text; the flag alone marks it.
  const std::vector<std::tuple<std::string, std::string, bool>> expected = {
      {"open_menu", "Open Character Menu", false},
      {"toggle_avatar", "Show / Hide Avatar", false},
      {"deploy", "Deploy / Manage Characters", false},
      {"settings", "Settings", false},
      {"reload", "Reload UI", false},
      {"", "", true},
      {"quit", "Quit Wispkins", false},
  };
  // Different sizes end the test here, so the loop cannot index past the end of the menu.
  ASSERT_EQ(tray.menu.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(tray.menu[i].id, std::get<0>(expected[i])) << i;
    EXPECT_EQ(tray.menu[i].text, std::get<1>(expected[i])) << i;
    EXPECT_EQ(tray.menu[i].separator, std::get<2>(expected[i])) << i;
  }
}

TEST(TrayMenu, DefaultIconIsAGoldStarOnTransparency) {
  const auto& icon = default_window_icon();
  ASSERT_EQ(icon.size(), 4096u);
  // Four bytes per pixel and 32 pixels per row: pixel(16, 16) starts at (16 * 32 + 16) * 4 = 2112,
  // with its alpha at 2115. The size check above keeps the last pixel, bytes 4092 to 4095, in
  // range.
  auto pixel = [&](int x, int y) { return &icon[static_cast<std::size_t>((y * 32 + x) * 4)]; };
  // Corners are clear, the centre is opaque and warm (red and green well above blue).
  for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}})
    EXPECT_EQ(pixel(x, y)[3], 0) << x << "," << y;
  const uint8_t* centre = pixel(16, 16);
  EXPECT_EQ(centre[3], 255);
  EXPECT_GT(centre[0], 200);
  EXPECT_GT(centre[1], 150);
  EXPECT_LT(centre[2], centre[1]);
}

// Kind, button and state must all match. Each refused case differs from the accepted one in just
// one of the three, so dropping any single condition makes a case fail.
TEST(TrayMenu, OnlyALeftReleaseOpensTheCharacterMenu) {
  struct Case {
    TrayEvent event;
    bool sends;
  };
  using K = TrayEvent::Kind;
  const std::vector<Case> cases = {
      {{K::Click, MouseButton::Left, ButtonState::Up}, true},
      {{K::Click, MouseButton::Left, ButtonState::Down}, false},
      {{K::Click, MouseButton::Right, ButtonState::Up}, false},
      {{K::Click, MouseButton::Middle, ButtonState::Up}, false},
      {{K::DoubleClick, MouseButton::Left, ButtonState::Up}, false},
      {{K::Enter, MouseButton::Left, ButtonState::Up}, false},
      {{K::Move, MouseButton::Left, ButtonState::Up}, false},
      {{K::Leave, MouseButton::Left, ButtonState::Up}, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Each case gets its own host, because sent events pile up in it and would spoil the next
    // comparison.
    FakeHost host;
    ASSERT_TRUE(build_tray(host, "overlay-2"));
    host.tray_handler(cases[i].event);
    std::vector<SentEvent> expected;
    // The event goes to the label given to build_tray. A label other than "main" shows that the
    // target is not fixed.
    if (cases[i].sends) expected.push_back({"overlay-2", "ui-open-menu", nullptr});
    EXPECT_EQ(host.sent(), expected) << "case " << i;
  }
}

// Three of the items address the window the tray was built for, while toggle_avatar goes to "*",
// the broadcast target. Ids match exactly: "Quit" with a capital is as unknown as the empty id of
// the separator, and both are ignored.
TEST(TrayMenu, MenuItemsAnnounceTheChoiceToTheRightWindows) {
  const std::vector<std::pair<std::string, std::vector<SentEvent>>> cases = {
      {"open_menu", {{"home-x", "ui-open-menu", nullptr}}},
      {"settings", {{"home-x", "ui-settings", nullptr}}},
      {"deploy", {{"home-x", "ui-deploy", nullptr}}},
      {"toggle_avatar", {{"*", "ui-toggle-avatar", nullptr}}},
      {"unknown_item", {}},
      {"", {}},
      {"Quit", {}},
  };
  for (const auto& [id, expected] : cases) {
    FakeHost host;
    ASSERT_TRUE(build_tray(host, "home-x"));
    host.menu_handler(id);
    // An id taken for quit would already show here through its app-quitting event, as the exit
    // request itself comes only after a delay.
    EXPECT_EQ(host.sent(), expected) << id;
    EXPECT_FALSE(host.exit_requested().has_value()) << id;
  }
}

TEST(TrayMenu, HandlersKeepTheLabelTheyWereBuiltWith) {
  FakeHost host;
  std::string label = "main";
  ASSERT_TRUE(build_tray(host, label));
  // The caller's string changes after the tray is built. Handlers that held a reference to it
  // would now send to overlay-1, so they need a copy of their own.
  label = "overlay-1";
  host.menu_handler("settings");
  host.tray_handler({TrayEvent::Kind::Click, MouseButton::Left, ButtonState::Up});
  EXPECT_EQ(host.sent(),
            (std::vector<SentEvent>{{"main", "ui-settings", nullptr}, {"main", "ui-open-menu", nullptr}}));
}

TEST(TrayMenu, ReloadReachesEveryWindowEvenWhenOneFails) {
  FakeHost host;
  host.add_window("main");
  // The failing window sits between the other two, both by name and by order of adding, so a loop
  // that stopped at the first error would leave overlay-2 without its reload.
  host.add_window("overlay-1").eval_fails = true;
  host.add_window("overlay-2");
  on_menu_event(host, "main", "reload");
  EXPECT_EQ(host.windows["main"].scripts, std::vector<std::string>{"location.reload()"});
  EXPECT_EQ(host.windows["overlay-2"].scripts, std::vector<std::string>{"location.reload()"});
  // The call log shows that the reload was tried on the failing window as well, and not skipped.
  EXPECT_NE(std::find(host.calls.begin(), host.calls.end(), "eval overlay-1 location.reload()"),
            host.calls.end());
  EXPECT_TRUE(host.sent().empty());
  EXPECT_FALSE(host.exit_requested().has_value());
}

// The delay gives the pages time to react to app-quitting before the process ends. The order
// matters: an exit requested first could leave the warning undelivered.
TEST(TrayMenu, QuitWarnsThePagesThenExitsWithZero) {
  FakeHost host;
  ASSERT_TRUE(build_tray(host, "main"));
  host.menu_handler("quit");
  // The warning goes out before the handler returns; the exit follows 180 ms later.
  EXPECT_EQ(host.sent(), (std::vector<SentEvent>{{"*", "app-quitting", nullptr}}));
  // The host's clock is moved by hand, so the test checks both sides of the limit without waiting:
  // nothing at 179 ms, the exit at 179 + 1 = 180 ms.
  host.advance(std::chrono::milliseconds(179));
  EXPECT_FALSE(host.exit_requested().has_value());
  host.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(host.exit_requested(), std::optional<int>(0));
  // The exit adds no second event; the warning is sent once.
  EXPECT_EQ(host.sent().size(), 1u);
}

// ---------------------------------------------------------------------------------------------------------

class HideShortcut : public ::testing::Test {
 protected:
  bool set(const std::string& accelerator) { return register_hide_shortcut(host, state, accelerator); }
  std::optional<std::string> recorded() { return state.hide_shortcut.copy(); }
  // The service is keyed by canonical text, so pass "Alt+A" here and not "Alt+KeyA". The check
  // comes first because operator[] would add an empty handler for a missing key, and calling that
  // throws. A failed ASSERT leaves only this helper, and the calling test goes on.
  void press(const std::string& shortcut, ShortcutState s) {
    ASSERT_TRUE(host.shortcuts.contains(shortcut)) << shortcut;
    host.shortcuts[shortcut](s);
  }

  FakeHost host;
  AppState state;
};

TEST_F(HideShortcut, PressBroadcastsTogglePeekAndReleaseDoesNothing) {
  ASSERT_TRUE(set(kDefaultHideShortcut));
  // The page's text is recorded; the service holds the canonical text (CommandOrControl is Control here).
  EXPECT_EQ(recorded(), std::optional<std::string>("CommandOrControl+Backquote"));
  EXPECT_EQ(host.calls, std::vector<std::string>{"register Control+Backquote"});
  // Two presses and two releases, with the releases side by side, must give exactly two events. A
  // handler that ignored the state would send four.
  press("Control+Backquote", ShortcutState::Pressed);
  press("Control+Backquote", ShortcutState::Released);
  press("Control+Backquote", ShortcutState::Released);
  press("Control+Backquote", ShortcutState::Pressed);
  EXPECT_EQ(host.sent(),
            (std::vector<SentEvent>{{"*", "toggle-peek", nullptr}, {"*", "toggle-peek", nullptr}}));
}

TEST_F(HideShortcut, ReplacingRemovesTheOldShortcut) {
  ASSERT_TRUE(set("Alt+KeyA"));
  ASSERT_TRUE(set("Shift+KeyB"));
  EXPECT_FALSE(host.shortcuts.contains("Alt+A"));
  EXPECT_TRUE(host.shortcuts.contains("Shift+B"));
  EXPECT_EQ(recorded(), std::optional<std::string>("Shift+KeyB"));
  // The old shortcut is given up before the new one is requested, so the two are never held
  // together. The log has canonical names, while the recorded value keeps the text as it was
  // passed in.
  EXPECT_EQ(host.calls, (std::vector<std::string>{"register Alt+A", "unregister Alt+A", "register Shift+B"}));
}

TEST_F(HideShortcut, RegisteringTheSameAcceleratorAgainKeepsItWorking) {
  ASSERT_TRUE(set("Alt+KeyA"));
  // This works because the old entry is removed first: Alt+A is free again by the time it is
  // requested a second time.
  ASSERT_TRUE(set("Alt+KeyA"));
  EXPECT_EQ(recorded(), std::optional<std::string>("Alt+KeyA"));
  press("Alt+A", ShortcutState::Pressed);
  EXPECT_EQ(host.sent_named("toggle-peek").size(), 1u);
}

// A failed change does not fall back to the previous shortcut. It ends with nothing registered and
// nothing recorded, returns false and writes a single line, whether the text could not be parsed
// or the service refused it.
TEST_F(HideShortcut, AFailedRegistrationLeavesNoShortcutAndOneLine) {
  struct Case {
    std::string accelerator;
    std::string refused_by_service;  // the canonical text the service refuses, if it gets that far
    std::string logged;              // when not the accelerator itself
  };
  // The text is 4 + 10000 = 10004 bytes long. The log keeps the first 100 of them, "Alt+" and 96
  // times x, then adds an ellipsis and the full length, so a huge accelerator cannot flood the
  // output.
  const std::string long_one = "Alt+" + std::string(10000, 'x');
  const std::vector<Case> cases = {{"", "", ""},
                                   {"Shift+", "", ""},
                                   {"CommandOrControl", "", ""},
                                   {"CommandOrControl+NoSuchKey", "", ""},
                                   {"Alt+KeyQ", "Alt+Q", ""},
                                   {long_one, "", long_one.substr(0, 100) + "\u2026 (10004 bytes)"}};
  for (const auto& c : cases) {
    FakeHost fresh;
    AppState st;
    // The refusal is keyed by the canonical text, Alt+Q for Alt+KeyQ, because that is what reaches
    // the service.
    if (!c.refused_by_service.empty())
      fresh.shortcut_refusals[c.refused_by_service] = "taken by another program";
    // Starting from a working shortcut is what makes its removal visible after the failure.
    ASSERT_TRUE(register_hide_shortcut(fresh, st, "Alt+KeyA"));

    testing::internal::CaptureStderr();
    bool ok = register_hide_shortcut(fresh, st, c.accelerator);
    // This ends the capture as well as returning the text, so it comes before the checks and their
    // own messages are not swallowed.
    std::string err = testing::internal::GetCapturedStderr();

    EXPECT_FALSE(ok) << c.accelerator;
    // The line quotes the accelerator as given, not its canonical form, and leaves out the reason
    // the service gave.
    EXPECT_EQ(err, "failed to register global hide hotkey: " + (c.logged.empty() ? c.accelerator : c.logged) +
                       "\n");
    EXPECT_EQ(st.hide_shortcut.copy(), std::nullopt) << c.accelerator;
    EXPECT_FALSE(fresh.shortcuts.contains("Alt+A")) << "the old shortcut must be gone: " << c.accelerator;
    // A later good accelerator works again.
    EXPECT_TRUE(register_hide_shortcut(fresh, st, "Alt+KeyB"));
  }
}

TEST_F(HideShortcut, UnregisterFailureOfTheOldOneIsIgnored) {
  ASSERT_TRUE(set("Alt+KeyA"));
  host.shortcuts.erase("Alt+A");  // the service lost it: unregistering will fail
  testing::internal::CaptureStderr();
  // The aim is only that the old shortcut is gone, so failing to remove one that no longer exists
  // neither stops the new registration nor prints anything.
  EXPECT_TRUE(set("Alt+KeyB"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(recorded(), std::optional<std::string>("Alt+KeyB"));
}

// Records on which thread the shortcut service is used.
class ThreadCheckingHost : public FakeHost {
 public:
  // Atomic, since a call made on the wrong thread would count here while the test's own thread is
  // running.
  std::atomic<int> off_main_calls{0};
  // The three overrides count first and then pass on to FakeHost, so results and the call log stay
  // those of the plain fake.
  Result<std::string> parse_shortcut(const std::string& a) override {
    note();
    return FakeHost::parse_shortcut(a);
  }
  Status register_shortcut(const std::string& s, std::function<void(ShortcutState)> h) override {
    note();
    return FakeHost::register_shortcut(s, std::move(h));
  }
  Status unregister_shortcut(const std::string& s) override {
    note();
    return FakeHost::unregister_shortcut(s);
  }

 private:
  // This must run on the caller's thread, directly inside the override, as is_main_thread answers
  // for the thread that asks.
  void note() {
    if (!is_main_thread()) ++off_main_calls;
  }
};

TEST(HideShortcutThreads, CallsFromAnotherThreadAreCarriedOutOnTheMainThread) {
  ThreadCheckingHost host;
  AppState state;
  ASSERT_TRUE(register_hide_shortcut(host, state, "Alt+KeyA"));

  std::atomic<bool> done{false};
  std::atomic<bool> result{false};
  // The test's thread plays the main thread. The worker's call needs work done there before it can
  // return its result, so the loop below keeps running posted tasks until the worker reports back.
  std::thread worker([&] {
    result = register_hide_shortcut(host, state, "Alt+KeyB");
    // Set after result, so that once the loop sees done the result is already stored.
    done = true;
  });
  while (!done) host.drain_for(std::chrono::milliseconds(20));
  // Joining before the loop had finished would block both sides: this thread waiting for the
  // worker, and the worker for tasks only this thread runs.
  worker.join();

  EXPECT_TRUE(result);
  EXPECT_EQ(host.off_main_calls, 0);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"register Alt+A", "unregister Alt+A", "register Alt+B"}));
  EXPECT_EQ(state.hide_shortcut.copy(), std::optional<std::string>("Alt+KeyB"));
}

// A host whose main loop is gone: posted tasks are dropped without running.
class GoneLoopHost : public FakeHost {
 public:
  // Answering false even on the test's own thread forces the registration to go through post_main.
  bool is_main_thread() override { return false; }
  // Clearing the function destroys it, together with what it captured, without a call. The caller
  // must take that as failure and return, not wait for an answer that cannot come.
  void post_main(std::function<void()> task) override { task = nullptr; }
};

TEST(HideShortcutThreads, AnUndeliverableRegistrationFailsWithTheDiagnostic) {
  GoneLoopHost host;
  AppState state;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(register_hide_shortcut(host, state, "Alt+KeyA"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "failed to register global hide hotkey: Alt+KeyA\n");
  EXPECT_EQ(state.hide_shortcut.copy(), std::nullopt);
  // Nothing reached the service, so the log line and the false result are the only traces of the
  // attempt.
  EXPECT_TRUE(host.shortcuts.empty());
}

}  // namespace
}  // namespace wispkins
