// The self-check's driver on the in-memory host, with the pages played by the test: what it prints, when it
// passes and fails, and that it always ends with a summary and the matching exit status.
#include "core/self_check/self_check.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "core/bridge/protocol.h"
#include "core/config.h"
#include "support/fake_host.h"

namespace wispkins::test {
namespace {

using namespace std::chrono_literals;

// A fake host whose worker tasks run on a thread of their own, which knows its keys and keeps the titles
// windows are made with, with platform checks a test chooses.
class CheckHost : public FakeHost {
 public:
  // The task runs off the main thread but is finished when this returns, which keeps the order of
  // the run fixed. A task that waited for the main loop would hang here.
  void run_async(std::function<void()> task) override { std::thread(std::move(task)).join(); }
  Result<std::string> parse_shortcut(const std::string& accelerator) override {
    if (accelerator.ends_with("+NoSuchKey")) return fail("unknown key NoSuchKey");
    return FakeHost::parse_shortcut(accelerator);
  }
  Result<std::string> window_title(const std::string& label) override {
    // Looked up first, because indexing the map with an unknown label would add a window.
    if (!windows.contains(label)) return fail("no window " + label);
    return windows[label].settings.title;
  }
  std::vector<CheckResult> platform_checks(const std::vector<std::string>& labels) override {
    // Kept so that a test can see which windows the check asked about.
    checked_labels = labels;
    return platform_results;
  }
  std::vector<CheckResult> platform_results;
  std::vector<std::string> checked_labels;
};

// What the pages do, as the check's page would: which of them answer, and how.
struct Pages {
  // Switches off only the "ready" reports; scripts and events are still answered.
  bool answer = true;  // report "ready" at all
  bool echo_right = true;
  // play_pages runs on every turn and meets the same windows, scripts and events again. This set
  // keeps each answer to one, with keys such as "self-check-0 ready" and "self-check-1 event-all".
  std::set<std::string> seen;  // what was answered already, "label what"
};

// The check on the fake host, with the pages played by the test.
class Rig {
 public:
  Rig() {
    // Two displays side by side, the second starting where the first ends at x = 1280. The check
    // opens a stage window for each, self-check-0 and self-check-1.
    host.display_list = {{0, 0, 1280, 800, 1.0}, {1280, 0, 1024, 768, 1.0}};
    host.display_name_list = {"DUMMY0", "DUMMY1"};
    host.primary = host.display_list[0];
    host.pointer = PhysicalPoint{1, 2};
    host.data_directory = std::filesystem::path("/home/u/.local/share") / std::string(config::kAppId);
    for (auto which : {UserDirectory::Home, UserDirectory::Temp, UserDirectory::AppData,
                       UserDirectory::AppCache, UserDirectory::AppConfig, UserDirectory::AppLog}) {
      host.user_directories[which] = "/home/u/dir";
    }
    host.assets["/index.html"] = "<html>bootstrap</html>";
  }

  // A message from the page of `label`, answered synchronously; returns the reply's text.
  std::string send(const std::string& label, const std::string& command, const json& args,
                   const std::string& url = SelfCheck::page_url()) {
    std::string answer;
    // A message is three lines: the page's address, the command and the arguments. dump() writes
    // newlines inside strings as escapes, so the arguments stay on one line.
    host.callbacks.bridge.message(PageMessage{label, "", url + "\n" + command + "\n" + args.dump()},
                                  [&](std::string text) { answer = std::move(text); });
    return answer;
  }

  void page_report(const std::string& label, const std::string& what, const json& value) {
    send(label, "self-check:report", json{{"label", label}, {"what", what}, {"value", value}});
  }

  // Plays each window's page for whatever the check has done to it since the last call.
  void play_pages() {
    for (auto& [label, window] : host.windows) {
      // The check sends a window on to an address ending in "?second". That load has its own key,
      // so the window reports once for each of its two documents.
      const bool second = window.url.ends_with("?second");
      const std::string load = label + (second ? " ready-second" : " ready");
      if (pages.answer && !pages.seen.contains(load)) {
        pages.seen.insert(load);
        // What the page's fetch of the probe sees is what the check's scheme serves.
        const SchemeResponse probe = host.callbacks.scheme("wfcontent://localhost/self-check/probe.json?n=1");
        std::string type;
        std::string header;
        for (const auto& [name, value] : probe.headers) {
          if (name == "Content-Type") type = value;
          if (name == "X-Wispkins-Check") header = value;
        }
        // The right echo mixes non-ASCII text, a number, a list, a boolean and a null, so a bridge
        // that loses any of these on the way shows up.
        const json echo_args = pages.echo_right
                                   ? json{{"text", "p\u00e4ge \u2713"}, {"n", 7}, {"list", {true, nullptr}}}
                                   : json{{"text", "mangled"}};
        // Goes through the real bridge callback, and the page then reports what came back, not
        // what it sent. Only in this way can the check notice a changed echo.
        const json echo = json::parse(send(label, "self-check:echo", echo_args))["value"];
        page_report(
            label, "ready",
            {{"search", second ? "?second" : "?label=" + label},
             {"origin", "wfcontent://localhost"},
             {"scheme", {{"status", probe.status}, {"type", type}, {"header", header}, {"body", probe.body}}},
             {"echo", echo}});
      }
      // Any script run in the window is answered with the same text; the script itself is not
      // read.
      if (!window.scripts.empty() && !pages.seen.contains(label + " script")) {
        pages.seen.insert(label + " script");
        page_report(label, "script", "Wispkins self-check");
      }
    }
    // Reads the record of what was sent, not what was delivered, so the pages here answer events
    // without announcing themselves first. A target of "*" stands for every window.
    for (const auto& event : host.sent()) {
      for (auto& [label, window] : host.windows) {
        if (event.target != "*" && event.target != label) continue;
        const std::string what = event.name == "self-check:one"   ? "event-one"
                                 : event.name == "self-check:all" ? "event-all"
                                                                  : "event-worker";
        // insert reports true only for a new key, so an event still in the record on later turns
        // is not reported again.
        if (pages.seen.insert(label + " " + what).second) page_report(label, what, event.payload);
      }
    }
  }

  // Runs the check to its end on the fake loop; returns the exit status it asked for.
  std::optional<int> run() {
    // Kept in the rig because its callbacks are used on every turn below.
    check = std::make_unique<SelfCheck>(host, out, SelfCheck::Timing{});
    host.run(check->callbacks());
    // The limit of 20000 turns of 25 ms is 500 seconds on the fake clock. A check that never ends
    // then returns no value, which equals neither 0 nor 1 and fails the test.
    for (int turn = 0; turn < 20000 && !host.exit_requested(); ++turn) {
      // Tasks already queued run before the pages look, and those queued by the pages' reports run
      // before the clock moves, so a report is handled ahead of the time limit it has to meet.
      host.drain();
      play_pages();
      host.drain();
      host.advance(25ms);
    }
    return host.exit_requested();
  }

  std::vector<std::string> lines() const {
    std::vector<std::string> all;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);) all.push_back(line);
    return all;
  }

  std::vector<std::string> failures() const {
    std::vector<std::string> failed;
    for (const auto& line : lines()) {
      if (line.starts_with("FAIL ")) failed.push_back(line);
    }
    return failed;
  }

  CheckHost host;
  Pages pages;
  std::ostringstream out;
  // Declared last so that it is destroyed first: it works on host and out, which have to outlive
  // it.
  std::unique_ptr<SelfCheck> check;
};

class SelfCheckTest : public testing::Test {
 protected:
  Rig rig;
};

TEST_F(SelfCheckTest, AHostThatDoesEverythingPassesEveryCheckAndExitsWithZero) {
  rig.host.platform_results = {{"host thing", ""}};
  EXPECT_EQ(rig.run(), 0) << rig.out.str();
  const auto all = rig.lines();
  ASSERT_FALSE(all.empty());
  // A check's name may not hold a colon, so the first ": " on a FAIL line always comes before the
  // reason. A FAIL line without a reason does not match.
  const std::regex line(R"(^(PASS [^:\n]+|FAIL [^:\n]+: .+)$)");
  // Stops before the last line, which is the summary and has another form.
  for (std::size_t i = 0; i + 1 < all.size(); ++i) EXPECT_TRUE(std::regex_match(all[i], line)) << all[i];
  EXPECT_EQ(rig.failures(), std::vector<std::string>{}) << rig.out.str();
  // Every line but the summary is a pass, so the number of passes is the number of lines less one.
  EXPECT_EQ(all.back(), summary_line(all.size() - 1, 0));
  for (const char* wanted :
       {"PASS displays (2)", "PASS threads", "PASS timers", "PASS tray icon",
        "PASS placement of self-check-1", "PASS bridge round trip, self-check-0",
        "PASS content scheme answer, self-check-1", "PASS event from a worker thread, self-check-1",
        "PASS script evaluation, self-check-0", "PASS navigation, self-check-0", "PASS host thing",
        "PASS closing, self-check-1"}) {
    EXPECT_NE(std::find(all.begin(), all.end(), wanted), all.end()) << wanted << "\n" << rig.out.str();
  }
  EXPECT_EQ(rig.host.checked_labels, (std::vector<std::string>{"self-check-0", "self-check-1"}));
  EXPECT_TRUE(rig.host.windows.empty()) << "the check closes what it opened";
  EXPECT_TRUE(rig.host.shortcuts.empty()) << "and gives back the shortcut it took";
}

TEST(SelfCheck, EachFailureIsOneLineWithItsReasonAndTheExitStatusIsOne) {
  struct Case {
    const char* name;
    // Runs before the check is made, so the fault is in place from its first step.
    std::function<void(Rig&)> arrange;
    std::string line;  // a line the output must hold
  };
  const Case cases[] = {
      {"a host check fails",
       [](Rig& t) {
         t.host.platform_results = {{"level", "it is 3"}};
       },
       "FAIL level: it is 3"},
      {"the page gets back another echo", [](Rig& t) { t.pages.echo_right = false; },
       R"(FAIL bridge round trip, self-check-0: the page got back {"text":"mangled"})"},
      {"the tray is refused", [](Rig& t) { t.host.tray_fails = true; }, "FAIL tray icon: tray unavailable"},
      {"a window cannot be made", [](Rig& t) { t.host.create_failures["self-check-1"] = "no room"; },
       "FAIL stage window on display 1: no room"},
      {"the shortcut is taken",
       [](Rig& t) { t.host.shortcut_refusals["Control+Alt+Shift+F12"] = "held by another app"; },
       "FAIL shortcut registration: held by another app"},
      {"no data directory", [](Rig& t) { t.host.data_directory.reset(); },
       "FAIL data directory: unknown path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig t;
    c.arrange(t);
    EXPECT_EQ(t.run(), 1);
    const auto all = t.lines();
    EXPECT_NE(std::find(all.begin(), all.end(), c.line), all.end()) << t.out.str();
    ASSERT_FALSE(all.empty());
    // One fault may bring further failures with it, so the counts come from the output: 30 lines
    // with 2 failures must end in "27 passed, 2 failed". The exit status is 1 however many there
    // are.
    EXPECT_EQ(all.back(), summary_line(all.size() - 1 - t.failures().size(), t.failures().size()));
  }
}

TEST_F(SelfCheckTest, PagesThatNeverLoadFailAfterTheirTimeAndTheRunStillEnds) {
  rig.pages.answer = false;
  // The waiting passes on the fake clock, not in real time. A status of 1 shows that the check
  // gave up by itself before the rig's limit on turns.
  EXPECT_EQ(rig.run(), 1);
  const auto failed = rig.failures();
  EXPECT_NE(std::find(failed.begin(), failed.end(),
                      "FAIL page loads, self-check-0: its page never reported through the bridge"),
            failed.end())
      << rig.out.str();
  // Only the form is checked, as the counts depend on how many later checks need a loaded page.
  EXPECT_TRUE(std::regex_match(rig.lines().back(), std::regex(R"(\d+ passed, \d+ failed)"))) << rig.out.str();
}

TEST_F(SelfCheckTest, TheSchemeServesThePageAndTheProbeAndNothingElse) {
  // The check is never run here: its scheme callback has to answer from the address alone.
  SelfCheck check(rig.host, rig.out, SelfCheck::Timing{});
  const HostCallbacks callbacks = check.callbacks();
  const SchemeResponse page = callbacks.scheme(SelfCheck::page_url("label=x"));
  EXPECT_EQ(page.status, 200);
  // The served page must name the command it reports through, or no report could reach the check.
  EXPECT_NE(page.body.find("self-check:report"), std::string::npos);
  const SchemeResponse probe = callbacks.scheme("wfcontent://localhost/self-check/probe.json");
  EXPECT_EQ(probe.status, 404) << "a status other than 200, which the page must see as sent";
  EXPECT_EQ(probe.body, R"({"probe":"wispkins"})");
  EXPECT_EQ(callbacks.scheme("wfcontent://localhost/index.html").status, 404) << "no content of the user's";
}

TEST(SelfCheckLines, PassAndFailLinesAndTheSummary) {
  // An empty reason is what makes a result a pass; there is no separate flag.
  EXPECT_EQ(check_line({"timers", ""}), "PASS timers");
  EXPECT_EQ(check_line({"timers", "a cancelled timer ran"}), "FAIL timers: a cancelled timer ran");
  EXPECT_EQ(summary_line(12, 0), "12 passed, 0 failed");
}

}  // namespace
}  // namespace wispkins::test
