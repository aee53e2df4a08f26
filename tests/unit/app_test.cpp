// Assembly pieces, the startup sequence and the page bridge's command table, on the in-memory host.
#include "core/app.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "core/bridge/table.h"
#include "support/fake_host.h"
#include "support/files.h"

namespace wispkins {
namespace {

using test::FakeHost;
using test::SentEvent;
using test::TempDir;
namespace fs = std::filesystem;

// Standard-error lines other than the content store's own.
std::vector<std::string> shell_lines(const std::string& captured) {
  std::vector<std::string> lines;
  std::istringstream in(captured);
  // getline drops the newline, so a message that ends in one yields a single entry and no empty
  // one after it. An empty line in the middle is kept.
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("[content] ")) lines.push_back(line);
  }
  return lines;
}

// ---------------------------------------------------------------------------------------------------------
// Context

TEST(AppContext, CarriesThePackageIdentity) {
  auto context = build_context();
  ASSERT_TRUE(context) << context.error();
  EXPECT_EQ(context->package.name, "Wispkins");
  EXPECT_EQ(context->package.version, (SemVer{0, 2, 0, "", ""}));
  EXPECT_EQ(context->package.description, "Wispkins \u2014 live desktop familiar");
  // The size counts UTF-8 bytes, not characters: the dash takes three, so 8 + 1 + 3 + 1 + 21 makes
  // 34. A dash mangled by a wrong source encoding would change this number.
  EXPECT_EQ(context->package.description.size(), 34u);
  EXPECT_TRUE(context->package.authors.empty());
  EXPECT_EQ(context->package.package_name, "wispkins");
  EXPECT_FALSE(context->identifier.empty());
  EXPECT_EQ(context->deep_link_schemes, std::vector<std::string>{"wispkins"});
}

TEST(AppContext, SemanticVersions) {
  // The rejected texts sit close to accepted ones. A leading zero is refused in the three numbers
  // and in a numeric pre-release part (1.2.3-01) but allowed in build metadata (+001). A hyphen
  // may stand inside a pre-release part (rc-1), an empty part may not (a..b), and the last case is
  // a number above the 64-bit range.
  const std::vector<std::pair<std::string, std::optional<SemVer>>> cases = {
      {"0.2.0", SemVer{0, 2, 0, "", ""}},
      {"10.20.30", SemVer{10, 20, 30, "", ""}},
      {"1.2.3-alpha.1", SemVer{1, 2, 3, "alpha.1", ""}},
      {"1.2.3+build.5", SemVer{1, 2, 3, "", "build.5"}},
      {"1.2.3-rc-1+001", SemVer{1, 2, 3, "rc-1", "001"}},
      {"01.2.3", std::nullopt},
      {"1.02.3", std::nullopt},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"1.2.x", std::nullopt},
      {"", std::nullopt},
      {"1.2.3-", std::nullopt},
      {"1.2.3-01", std::nullopt},
      {"1.2.3-a..b", std::nullopt},
      {"1.2.3+", std::nullopt},
      {"1.2.3+a_b", std::nullopt},
      {"-1.2.3", std::nullopt},
      {"99999999999999999999.0.0", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    auto parsed = parse_semver(text);
    if (expected) {
      // The assertion must stop here on a failed parse, because the next line dereferences the
      // result.
      ASSERT_TRUE(parsed) << text << ": " << parsed.error();
      EXPECT_EQ(*parsed, *expected) << text;
    } else {
      EXPECT_FALSE(parsed) << text;
    }
  }
}

TEST(AppContext, ACloseRequestOnAnyWindowEndsTheRunWithZero) {
  for (std::string label : {"main", "overlay-1"}) {
    // Each label gets its own host and state, so the exit asked for by the first close request
    // cannot satisfy the check for the second.
    FakeHost host;
    AppState state;
    auto callbacks = host_callbacks(host, state, ShellSettings{}, StartupOptions{.start_watcher = false});
    // No window was added to this host: the callback asks for the exit whatever label it is given,
    // home or overlay.
    callbacks.close_requested(label);
    EXPECT_EQ(host.exit_requested(), std::optional<int>(0)) << label;
  }
}

// A host whose loop ends at once with a recognisable status, keeping what run() handed it.
class ImmediateHost : public FakeHost {
 public:
  int run(HostCallbacks cb) override {
    // The callbacks are only stored, so the startup sequence does not run here and the test can
    // call each one by hand.
    callbacks = std::move(cb);
    return 7;
  }
};

TEST(AppContext, RunPreparesTheProcessAndHandsTheHostItsCallbacks) {
  ImmediateHost host;
  // The 7 comes from the host's loop, which shows that run() passes the loop's status on instead
  // of making up its own.
  EXPECT_EQ(run(host, ShellSettings{}), 7);

  struct sigaction pipe_action {};
  // With a null new action sigaction only reads the current one. Ignoring SIGPIPE turns a write to
  // a closed pipe into an error return where the default would end the process.
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &pipe_action), 0);
  EXPECT_EQ(pipe_action.sa_handler, SIG_IGN);
  // Sixteen bytes hold the longest thread name Linux allows, 15 characters and the terminator.
  char name[16] = {};
  ASSERT_EQ(pthread_getname_np(pthread_self(), name, sizeof name), 0);
  EXPECT_STREQ(name, "main");

  // Calling an empty std::function throws, so all four are checked before two of them are used.
  ASSERT_TRUE(host.callbacks.startup && host.callbacks.bridge.message && host.callbacks.scheme &&
              host.callbacks.close_requested);
  std::optional<std::string> answer;
  // The message text has three lines: the page's address, the command name and the arguments as
  // JSON. Here the second line, reload, names no known command.
  host.callbacks.bridge.message({"main", "", "wfcontent://localhost/index.html\nreload\n{}"},
                                [&](std::string text) { answer = std::move(text); });
  // Nothing is drained before this check, so the refusal has to arrive during the message call
  // itself.
  ASSERT_TRUE(answer);
  // On the wire a failure is an object with ok set to false and the error text, so the page always
  // gets something it can parse.
  EXPECT_EQ(json::parse(*answer), (json{{"ok", false}, {"error", "Command reload not found"}}));
  host.callbacks.close_requested("overlay-3");
  EXPECT_EQ(host.exit_requested(), std::optional<int>(0));
}

// ---------------------------------------------------------------------------------------------------------
// Startup

// Writes the order in which the startup sequence reaches the host's services.
class TracingHost : public FakeHost {
 public:
  // Each override appends its step before it forwards to FakeHost, so a step that was tried and
  // failed is in the trail as well. Steps that repeat appear once for each call.
  std::vector<std::string> trail;

  void set_accessory_policy() override {
    trail.push_back("accessory");
    FakeHost::set_accessory_policy();
  }
  Result<fs::path> data_dir() override {
    trail.push_back("data_dir");
    return FakeHost::data_dir();
  }
  Status create_stage_window(const StageWindowSettings& s) override {
    trail.push_back("create " + s.label);
    return FakeHost::create_stage_window(s);
  }
  Status emit_all(const std::string& event, const json& payload) override {
    trail.push_back("emit " + event);
    return FakeHost::emit_all(event, payload);
  }
  Status register_shortcut(const std::string& s, std::function<void(ShortcutState)> h) override {
    trail.push_back("register " + s);
    return FakeHost::register_shortcut(s, std::move(h));
  }
  void set_deep_link_handler(std::function<void(const std::string&)> handler) override {
    trail.push_back("deep-links");
    FakeHost::set_deep_link_handler(std::move(handler));
  }
  Status create_tray(const TraySettings& settings, std::function<void(const TrayEvent&)> on_tray,
                     std::function<void(const std::string&)> on_menu) override {
    trail.push_back("tray");
    return FakeHost::create_tray(settings, std::move(on_tray), std::move(on_menu));
  }

  // Position of the first occurrence, or -1 for a step that never happened. As -1 is less than
  // every real position, callers must rule it out before they compare two steps.
  std::ptrdiff_t first(const std::string& step) const {
    auto it = std::find(trail.begin(), trail.end(), step);
    return it == trail.end() ? -1 : it - trail.begin();
  }
};

class Startup : public ::testing::Test {
 protected:
  // One 1280 by 800 display, also the primary, is enough for the layout to make a single stage
  // window, main. The data directory must be set too, since the fake host reports an unknown path
  // without it.
  Startup() {
    host.data_directory = dir.path();
    host.display_list = {{0, 0, 1280, 800, 1.0}};
    host.primary = host.display_list[0];
  }

  // Runs the sequence with standard error captured; the watcher is driven by hand in tests.
  Status run_startup() {
    testing::internal::CaptureStderr();
    // The status is held until the capture has ended. Returning straight from here would leave
    // standard error redirected, and the next capture would fail.
    auto status = startup(host, state, StartupOptions{.start_watcher = false});
    stderr_text = testing::internal::GetCapturedStderr();
    return status;
  }

  // Members are destroyed in reverse order, so the directory is removed only after the state and
  // the host that may still use it are gone.
  TempDir dir{"wispkins-app"};
  TracingHost host;
  AppState state;
  std::string stderr_text;
};

TEST_F(Startup, StepsRunInOrder) {
  ASSERT_TRUE(run_startup());
  // Several steps report a failure on standard error and let the startup succeed, so a good status
  // alone would not show that they worked.
  EXPECT_EQ(shell_lines(stderr_text), std::vector<std::string>{});

  // The shortcut appears here in the canonical form the host registers, Control+Backquote, while
  // the state further down keeps the text as it was configured, CommandOrControl+Backquote.
  const std::vector<std::string> order = {
      "accessory",  "data_dir", "create main", "emit reconfigure", "register Control+Backquote",
      "deep-links", "tray"};
  for (std::size_t i = 0; i < order.size(); ++i) {
    // Without this check a missing step, at -1, would pass as earlier than its successor.
    ASSERT_GE(host.first(order[i]), 0) << order[i] << " never happened";
    if (i > 0) {
      EXPECT_LT(host.first(order[i - 1]), host.first(order[i])) << order[i - 1] << " before " << order[i];
    }
  }
  EXPECT_TRUE(host.accessory);
  EXPECT_TRUE(host.has_window("main"));
  EXPECT_EQ(state.hide_shortcut.copy(), std::optional<std::string>("CommandOrControl+Backquote"));
  EXPECT_EQ(host.tray->id, "main-tray");
}

TEST_F(Startup, HandlersGetTheHomeLabelAsItStoodAfterTheLayout) {
  ASSERT_TRUE(run_startup());
  const std::string home = state.home_label.copy();
  state.home_label.set("somewhere-else");  // a later layout must not redirect the handlers
  // Startup itself sends events, such as reconfigure. They are dropped so that the count below
  // covers the three handlers only.
  host.clear_sent();

  host.menu_handler("deploy");
  host.tray_handler({TrayEvent::Kind::Click, MouseButton::Left, ButtonState::Up});
  host.deep_link_handler(R"(["wispkins://auth?code=1"])");

  // The record keeps the order of sending, so entry 2 belongs to the deep link, the last handler
  // called.
  auto sent = host.sent();
  ASSERT_EQ(sent.size(), 3u);
  for (const auto& event : sent) EXPECT_EQ(event.target, home) << event.name;
  EXPECT_EQ(sent[2].name, "auth-callback");
}

// A link that started the application came before start-up: the handler gets it when start-up sets it, and
// the home page hears it once it listens, not before.
TEST_F(Startup, ALinkThatStartedTheApplicationReachesTheHomePageOnceItListens) {
  // No handler is set yet, so the host's buffer keeps the batch and hands it over when startup
  // calls set_deep_link_handler.
  host.open_deep_links(R"(["wispkins://signin/done?code=7"])");
  ASSERT_TRUE(run_startup());
  // The record grows at the moment of sending, before any page receives the event. This shows that
  // the link was passed on; the delivery checks below show when it arrives.
  ASSERT_EQ(host.sent_named("auth-callback").size(), 1u);
  host.deliver_events();
  EXPECT_TRUE(host.delivered("main").empty()) << "the home page has not loaded yet";
  host.page_ready("main");
  std::vector<json> heard;
  // Other events from startup may have been held for the same page, so only those with the link's
  // name are collected.
  for (const auto& e : host.delivered("main")) {
    if (e.name == "auth-callback") heard.push_back(e.payload);
  }
  EXPECT_EQ(heard, std::vector<json>{"wispkins://signin/done?code=7"});
}

TEST_F(Startup, AnExistingHomeWindowIsKept) {
  // The unusual address marks the window: if startup replaced it or navigated it to its own page,
  // the address would no longer match.
  host.add_window("main").url = "custom://page";
  ASSERT_TRUE(run_startup());
  EXPECT_EQ(host.first("create main"), -1);
  EXPECT_EQ(host.windows["main"].url, "custom://page");
  EXPECT_TRUE(host.tray.has_value());
}

TEST_F(Startup, HomeWindowFailureIsReportedAndTheRestStillRuns) {
  host.create_failures["main"] = "no compositor";
  // A home window that cannot be made does not fail the startup, unlike a tray that cannot be
  // made.
  ASSERT_TRUE(run_startup());
  EXPECT_EQ(shell_lines(stderr_text),
            std::vector<std::string>{"failed to create home window: no compositor"});
  // The split lines above hide the line ending, so the raw text is searched for the message with
  // its newline.
  EXPECT_NE(stderr_text.find("failed to create home window: no compositor\n"), std::string::npos);
  EXPECT_FALSE(host.has_window("main"));
  EXPECT_TRUE(host.shortcuts.contains("Control+Backquote"));
  EXPECT_TRUE(host.deep_link_handler != nullptr);
  EXPECT_TRUE(host.tray.has_value());
  // The layout must not keep a slot for a window that does not exist.
  EXPECT_TRUE(state.stage_slots.copy().empty());
}

TEST_F(Startup, ShortcutFailureLeavesOneLineAndStartupGoesOn) {
  // Refusals are looked up by canonical shortcut, but the message and the state use the
  // accelerator as configured, hence the two spellings in this test.
  host.shortcut_refusals["Control+Backquote"] = "grabbed elsewhere";
  ASSERT_TRUE(run_startup());
  EXPECT_EQ(shell_lines(stderr_text),
            std::vector<std::string>{"failed to register global hide hotkey: CommandOrControl+Backquote"});
  // The state names a shortcut only while one is registered, so after the refusal it is empty and
  // does not hold the wanted text.
  EXPECT_EQ(state.hide_shortcut.copy(), std::nullopt);
  EXPECT_TRUE(host.tray.has_value());
  EXPECT_TRUE(host.deep_link_handler != nullptr);

  // Without a shortcut (a desktop with no way to register one) the tray menu still hides and shows.
  ASSERT_TRUE(host.menu_handler);
  host.menu_handler("toggle_avatar");
  EXPECT_EQ(host.sent_named("ui-toggle-avatar").size(), 1u);
  host.clear_sent();

  // The page can still choose another shortcut later.
  std::optional<Result<json>> answer;
  dispatch_command(host, state, ShellSettings{},
                   {"main", "set_hide_shortcut", R"({"accelerator":"Alt+KeyH"})"},
                   [&](Result<json> r) { answer = std::move(r); });
  // There are two layers to check: the optional tells whether a reply came at all, the Result
  // inside it whether the command succeeded. The double dereference below needs both.
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ(**answer, json(true));
}

TEST_F(Startup, TrayFailureFailsTheStartupAfterTheEarlierSteps) {
  // The tray is the last step and the one whose error startup returns.
  host.tray_fails = true;
  auto status = run_startup();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "tray unavailable");
  // The earlier steps are reached although the startup fails as a whole.
  EXPECT_GE(host.first("register Control+Backquote"), 0);
  EXPECT_GE(host.first("deep-links"), 0);
}

// ---------------------------------------------------------------------------------------------------------
// Command table

class Commands : public ::testing::Test {
 protected:
  Commands() {
    host.data_directory = dir.path();
    // Both windows start on top, which is not the fake window's default, so a command that wrongly
    // clears the flag is noticed. Placing windows this way leaves the call record empty, which the
    // rejection test relies on.
    host.add_window("main").always_on_top = true;
    host.add_window("overlay-1").always_on_top = true;
    // The overlay begins at x = 1280, exactly where the 1280 wide home display ends. That makes it
    // the neighbour to the right of main, which the cross_drag test needs.
    state.stage_slots.set(
        {{"main", 0, 0, 1280, 800, 1.0, true}, {"overlay-1", 1280, 0, 1024, 768, 1.0, false}});
  }

  // One call; the answer must come exactly once (after draining worker tasks for the asynchronous command).
  Result<json> call(const std::string& name, const std::string& args, const std::string& label = "main") {
    int replies = 0;
    // The preset failure cannot be mistaken for success if the callback never runs.
    Result<json> answer = fail("no answer");
    dispatch_command(host, state, settings, {label, name, args}, [&](Result<json> r) {
      ++replies;
      answer = std::move(r);
    });
    // The callback refers to local variables, so queued work has to finish before this function
    // returns. Draining also brings out a second reply, which the count would then show.
    host.drain();
    EXPECT_EQ(replies, 1) << name << " " << args;
    return answer;
  }

  TempDir dir{"wispkins-app"};
  FakeHost host;
  AppState state;
  ShellSettings settings{.publisher_key_hex = std::string(64, '0')};
};

TEST_F(Commands, RejectionsNameTheKeyAndChangeNothing) {
  struct Case {
    std::string name;
    std::string args;
    std::string error;
  };
  const std::string pre = "invalid args ";
  // The expected texts fix the order of checking as well as the wording. Keys are read in turn and
  // the first bad one is reported: with dir 5 and no payload the error is about dir, and with w
  // true and h null it is about w. Names are case-sensitive, so Payload counts as missing. A
  // region may be an object or an array of exactly four numbers, and repeating one of its four
  // members is an error.
  const std::vector<Case> cases = {
      {"reload", "{}", "Command reload not found"},
      {"Recall", "{}", "Command Recall not found"},
      {"", "{}", "Command  not found"},
      {"send_home", "{}",
       pre + "`payload` for command `send_home`: command send_home missing required key payload"},
      {"send_home", R"({"Payload": 1})",
       pre + "`payload` for command `send_home`: command send_home missing required key payload"},
      {"set_overlay_top", R"({"on": "true"})",
       pre + "`on` for command `set_overlay_top`: invalid type: string \"true\", expected a boolean"},
      {"set_overlay_top", R"({"on": 1})",
       pre + "`on` for command `set_overlay_top`: invalid type: integer `1`, expected a boolean"},
      {"set_overlay_top", "{}",
       pre + "`on` for command `set_overlay_top`: command set_overlay_top missing required key on"},
      {"cross_drag", R"({"payload": 1, "entryFracY": 0})",
       pre + "`dir` for command `cross_drag`: command cross_drag missing required key dir"},
      {"cross_drag", R"({"dir": 5, "entryFracY": "x"})",
       pre + "`dir` for command `cross_drag`: invalid type: integer `5`, expected a string"},
      {"cross_drag", R"({"dir": "right", "entryFracY": 0})",
       pre + "`payload` for command `cross_drag`: command cross_drag missing required key payload"},
      {"cross_drag", R"({"dir": "right", "payload": {}, "entryFracY": "0.5"})",
       pre + "`entryFracY` for command `cross_drag`: invalid type: string \"0.5\", expected f64"},
      {"cross_drag", R"({"dir": "right", "payload": {}, "entryFracY": null})",
       pre + "`entryFracY` for command `cross_drag`: invalid type: null, expected f64"},
      {"open_external", R"({"url": null})",
       pre + "`url` for command `open_external`: invalid type: null, expected a string"},
      {"set_hide_shortcut", "{}",
       pre + "`accelerator` for command `set_hide_shortcut`: command set_hide_shortcut missing required key "
             "accelerator"},
      {"update_hit_region", R"({"x": 1, "y": 2, "w": 3})",
       pre + "`h` for command `update_hit_region`: command update_hit_region missing required key h"},
      {"update_hit_region", R"({"x": "1", "y": 2, "w": 3, "h": 4})",
       pre + "`x` for command `update_hit_region`: invalid type: string \"1\", expected f64"},
      {"update_hit_region", R"({"x": 1, "y": 2, "w": true, "h": null})",
       pre + "`w` for command `update_hit_region`: invalid type: boolean `true`, expected f64"},
      {"update_hit_regions", "{}",
       pre + "`regions` for command `update_hit_regions`: command update_hit_regions missing required key "
             "regions"},
      {"update_hit_regions", R"({"regions": {}})",
       pre + "`regions` for command `update_hit_regions`: invalid type: a map, expected a sequence"},
      {"update_hit_regions", R"({"regions": [{"x": 1, "y": 2, "w": 3}]})",
       pre + "`regions` for command `update_hit_regions`: missing field `h`"},
      {"update_hit_regions", R"({"regions": [{"x": 1, "y": 2, "x": 5, "w": 3, "h": 4}]})",
       pre + "`regions` for command `update_hit_regions`: duplicate field `x`"},
      {"update_hit_regions", R"({"regions": [{"x": 1, "y": "2", "w": 3, "h": 4}]})",
       pre + "`regions` for command `update_hit_regions`: invalid type: string \"2\", expected f64"},
      {"update_hit_regions", R"({"regions": [[1, 2, 3, 4], [1, 2, 3]]})",
       pre + "`regions` for command `update_hit_regions`: invalid length 3, expected struct RectIn with 4 "
             "elements"},
      {"update_hit_regions", R"({"regions": [[1, 2, 3, 4, 5]]})",
       pre +
           "`regions` for command `update_hit_regions`: invalid length 5, expected fewer elements in array"},
      {"update_hit_regions", R"({"regions": [[1, null, 3, 4]]})",
       pre + "`regions` for command `update_hit_regions`: invalid type: null, expected f64"},
      {"update_hit_regions", R"({"regions": [true]})",
       pre + "`regions` for command `update_hit_regions`: invalid type: boolean `true`, expected struct "
             "RectIn"},
  };
  for (const auto& c : cases) {
    // All cases share one host and state, so a side effect of any rejected call stays visible to
    // the checks that follow it.
    auto answer = call(c.name, c.args);
    ASSERT_FALSE(answer) << c.name << " " << c.args;
    EXPECT_EQ(answer.error(), c.error);
    EXPECT_TRUE(host.sent().empty()) << c.name << " " << c.args;
    EXPECT_TRUE(host.calls.empty()) << c.name << " " << c.args;
    EXPECT_TRUE(host.opened_urls.empty());
    EXPECT_TRUE(host.shortcuts.empty());
    // A bad entry spoils the whole list: in the case with a good array followed by a short one,
    // the good one must not be stored either.
    EXPECT_TRUE(state.hit_regions.copy().empty()) << c.name << " " << c.args;
    EXPECT_FALSE(state.drag.copy().active);
    // The rejected set_overlay_top calls must leave the flag as the fixture set it.
    EXPECT_TRUE(host.windows["main"].always_on_top);
  }
}

TEST_F(Commands, ArgumentsThatAreNotJsonAreRejectedForTheFirstKey) {
  // The text breaks off after the colon. The error is attributed to the first key the command
  // reads, and only the prefix is compared because the rest is the parser's own wording.
  auto answer = call("send_home", "{\"payload\": ");
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("invalid args `payload` for command `send_home`: "))
      << answer.error();
  EXPECT_TRUE(host.sent().empty());
}

TEST_F(Commands, SendHomeNeedsThePayloadKeyButAcceptsNull) {
  // A key that is present with null differs from an absent one: null is passed on as the state,
  // while a missing key is rejected in the table above.
  auto answer = call("send_home", R"({"payload": null})");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, json(nullptr));
  EXPECT_EQ(host.sent(), (std::vector<SentEvent>{{"main", "incoming-home", json{{"state", nullptr}}}}));
}

TEST_F(Commands, PassedThroughValuesKeepTheLastOfRepeatedMembersAndNothingElse) {
  // The last value wins at both levels: the outer a goes from 1 to an object, and inside it b goes
  // from 2 to 3. The unknown key extra does not travel with the event.
  ASSERT_TRUE(call("send_home", R"({"payload": {"a": 1, "a": {"b": 2, "b": 3}}, "extra": 0})"));
  EXPECT_EQ(host.sent(),
            (std::vector<SentEvent>{{"main", "incoming-home", json::parse(R"({"state":{"a":{"b":3}}})")}}));
  // The dumped text also fixes the form of the number: 3 must not turn into 3.0 on the way.
  EXPECT_EQ(host.sent()[0].payload.dump(), R"({"state":{"a":{"b":3}}})");
}

TEST_F(Commands, HitRegionsAcceptObjectsArraysAndIntegers) {
  // The two forms may be mixed in one list. The object's unknown member z is skipped, integers
  // become doubles, and the order of the list is kept.
  auto answer = call("update_hit_regions", R"({"regions": [{"x": 1, "y": 2.5, "w": 3, "h": 4, "z": "ignored"},
                                                           [5, 6, 7.25, 8]]})");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, json(nullptr));
  EXPECT_EQ(state.hit_regions.copy()["main"], (std::vector<RectIn>{{1, 2.5, 3, 4}, {5, 6, 7.25, 8}}));

  // A repeated member other than the four is ignored like any other extra member.
  ASSERT_TRUE(call("update_hit_regions", R"({"regions": [{"x": 1, "y": 2, "w": 3, "h": 4, "k": 1, "k": 2}]})",
                   "overlay-1"));
  // Regions are stored under the label of the calling window, so this call leaves those of main
  // alone.
  EXPECT_EQ(state.hit_regions.copy()["overlay-1"], (std::vector<RectIn>{{1, 2, 3, 4}}));

  ASSERT_TRUE(call("update_hit_region", R"({"x": 9, "y": 8, "w": 7, "h": 6, "other": []})"));
  // The single-region command replaces the caller's whole list of two; it does not append to it.
  EXPECT_EQ(state.hit_regions.copy()["main"], (std::vector<RectIn>{{9, 8, 7, 6}}));

  ASSERT_TRUE(call("update_hit_regions", R"({"regions": []})"));
  auto regions = state.hit_regions.copy();
  // An empty list is stored as an entry of its own. The key is tested first because operator[]
  // would create it and make the next check pass regardless.
  ASSERT_TRUE(regions.contains("main"));
  EXPECT_TRUE(regions["main"].empty());
}

TEST_F(Commands, CrossDragAcceptsAnIntegerEntryFraction) {
  // Going right from main leads to the slot that starts at its right edge, overlay-1, and the
  // command answers true. The fraction is the integer 0, which the f64 argument must accept.
  auto answer = call("cross_drag", R"({"dir": "right", "payload": {"id": "w1"}, "entryFracY": 0})");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, json(true));
  auto adopt = host.sent_named("adopt");
  ASSERT_EQ(adopt.size(), 1u);
  EXPECT_EQ(adopt[0].target, "overlay-1");
  EXPECT_EQ(adopt[0].payload["entryFracY"], json(0.0));
  EXPECT_EQ(adopt[0].payload["state"], json::parse(R"({"id":"w1"})"));
  EXPECT_TRUE(state.drag.copy().active);

  // This command takes no arguments, so the extra member is no error and the drag ends.
  ASSERT_TRUE(call("end_cross_drag", R"({"ignored": true})"));
  EXPECT_FALSE(state.drag.copy().active);
}

TEST_F(Commands, SimpleCommandsAnswerWithTheirResults) {
  auto versions = call("get_versions", "{}");
  ASSERT_TRUE(versions) << versions.error();
  EXPECT_EQ((*versions)["shell"], "0.2.0");
  // The data directory is fresh, so the content version is 0.
  EXPECT_EQ((*versions)["content"], 0);
  EXPECT_TRUE((*versions)["platform"].is_string());

  auto config = call("get_window_config", "{}", "overlay-1");
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ((*config)["label"], "overlay-1");
  EXPECT_EQ((*config)["isHome"], false);

  EXPECT_EQ(call("recall", R"({"anything": 1})"), Result<json>(json(nullptr)));
  // The call came from main, yet the event goes to the overlay and not back to the caller.
  EXPECT_EQ(host.sent_named("recall"), (std::vector<SentEvent>{{"overlay-1", "recall", nullptr}}));

  EXPECT_EQ(call("set_overlay_top", R"({"on": false})"), Result<json>(json(nullptr)));
  // The command acts on the calling window alone: main loses the flag and the overlay keeps it.
  EXPECT_FALSE(host.windows["main"].always_on_top);
  EXPECT_TRUE(host.windows["overlay-1"].always_on_top);

  // Having nothing to apply is an ordinary answer of false, not an error.
  EXPECT_EQ(call("apply_content", "{}"), Result<json>(json(false)));
  EXPECT_EQ(call("content_ok", "{}"), Result<json>(json(nullptr)));

  EXPECT_EQ(call("set_hide_shortcut", R"({"accelerator": "Alt+KeyH"})"), Result<json>(json(true)));
  testing::internal::CaptureStderr();
  // A shortcut that cannot be registered also answers false instead of failing the call. The
  // message ends in the accelerator as given, here empty, which is why a space stands before the
  // newline below.
  EXPECT_EQ(call("set_hide_shortcut", R"({"accelerator": ""})"), Result<json>(json(false)));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "failed to register global hide hotkey: \n");
}

TEST_F(Commands, BodyErrorsReachThePageUnchanged) {
  EXPECT_EQ(call("open_external", R"({"url": "https://example.org/page"})"), Result<json>(json(nullptr)));
  EXPECT_EQ(host.opened_urls, std::vector<std::string>{"https://example.org/page"});

  host.open_url_error = "no default browser";
  // The host's text arrives as it is, without the invalid args prefix that decoding errors carry.
  EXPECT_EQ(call("open_external", R"({"url": "https://example.org"})"),
            Result<json>(fail("no default browser")));

  // From here the host cannot name a data directory. Both content commands depend on it, so they
  // now fail where the test above saw them succeed.
  host.data_directory.reset();
  EXPECT_FALSE(call("content_ok", "{}"));
  EXPECT_FALSE(call("apply_content", "{}"));
}

TEST_F(Commands, DownloadIsDecodedAndAnsweredOnTheWorker) {
  struct Case {
    std::string args;
    std::string error_prefix;
  };
  const std::vector<Case> cases = {
      {"{}",
       "invalid args `manifest` for command `download_content`: "
       "command download_content missing required key manifest"},
      {R"({"manifest": 5})", "invalid args `manifest` for command `download_content`: "},
      {R"({"manifest": {"contentVersion": 1}})", "invalid args `manifest` for command `download_content`: "},
  };
  for (const auto& c : cases) {
    std::vector<Result<json>> answers;
    // The call() helper drains by itself and would hide on which side the answer was made, so this
    // test dispatches directly.
    dispatch_command(host, state, settings, {"main", "download_content", c.args},
                     [&](Result<json> r) { answers.push_back(std::move(r)); });
    EXPECT_TRUE(answers.empty()) << "the main thread only hands the call over: " << c.args;
    // Exactly one task: decoding the manifest and answering happen together in it. Its count would
    // rise if the answer were posted as a task of its own.
    EXPECT_EQ(host.drain(), 1);
    ASSERT_EQ(answers.size(), 1u) << c.args;
    ASSERT_FALSE(answers[0]) << c.args;
    EXPECT_TRUE(answers[0].error().starts_with(c.error_prefix)) << answers[0].error();
  }
}

// A host whose event delivery throws, to show that the bridge turns exceptions into answers.
class ThrowingHost : public FakeHost {
 public:
  // The send_home command reaches the host through this call, so the exception starts deep inside
  // a command body and not in the decoding of its arguments.
  Status emit_to(const std::string&, const std::string&, const json&) override {
    throw std::runtime_error("delivery exploded");
  }
};

TEST(CommandBoundary, ExceptionsBecomeOneErrorAnswer) {
  ThrowingHost host;
  AppState state;
  int replies = 0;
  Result<json> answer;
  // If the exception escaped dispatch_command, the test would fail here before any check. The
  // reply also has to come during this call, as nothing is drained.
  dispatch_command(host, state, ShellSettings{}, {"main", "send_home", R"({"payload": 1})"},
                   [&](Result<json> r) {
                     ++replies;
                     answer = std::move(r);
                   });
  EXPECT_EQ(replies, 1);
  // The page sees the exception's own text in the same form as an ordinary failure.
  EXPECT_EQ(answer, Result<json>(fail("delivery exploded")));
}

}  // namespace
}  // namespace wispkins
