// Events on their way to pages and deep links before the shell listens, through the parts every host shares,
// on the in-memory host: what a page receives, when, and in what order.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_host.h"

namespace wispkins {
namespace {

using test::FakeHost;
using test::SentEvent;

// "name payload" of each event a window's page received, in order.
std::vector<std::string> received(const FakeHost& host, const std::string& label) {
  // Payloads are compared as compact JSON text, so a string keeps its quotes and an event without
  // data reads "recall null".
  std::vector<std::string> out;
  for (const SentEvent& e : host.delivered(label)) out.push_back(e.name + " " + e.payload.dump());
  return out;
}

// Returns only lines that end in a newline: "a\nb" gives just "a", and an empty text gives no
// lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // The search resumes one past the newline found, so two newlines in a row give an empty line and
  // not an endless loop.
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// Both windows exist but neither page has announced itself, so in each test events are held until
// it calls page_ready.
class PageEvents : public ::testing::Test {
 protected:
  PageEvents() {
    host.add_window("main");
    host.add_window("overlay-1");
  }
  FakeHost host;
};

TEST_F(PageEvents, AreHeldUntilThePageAnnouncesItselfAndThenArriveInOrderInOneScript) {
  // True means the event was accepted, not that a page has it: nothing listens yet.
  EXPECT_TRUE(host.emit_to("main", "incoming-home", json{{"state", 1}}));
  EXPECT_TRUE(host.emit_all("reconfigure", nullptr));
  EXPECT_TRUE(host.emit_to("overlay-1", "recall", nullptr));
  EXPECT_TRUE(host.emit_to("main", "auth-callback", "wispkins://a"));
  host.deliver_events();
  EXPECT_EQ(host.event_wakeups(), 0) << "no page listens: nothing to wake the loop for";
  EXPECT_TRUE(host.delivery_scripts("main").empty());
  // Four calls make four records. The broadcast counts once here, although it is held separately
  // for both windows.
  EXPECT_EQ(host.sent().size(), 4u) << "the record of what the shell sent is kept as it is sent";

  // No deliver_events follows: the announcement itself must send what was held.
  host.page_ready("main");
  EXPECT_EQ(received(host, "main"),
            (std::vector<std::string>{R"(incoming-home {"state":1})", "reconfigure null",
                                      R"(auth-callback "wispkins://a")"}));
  EXPECT_EQ(host.delivery_scripts("main").size(), 1u);
  EXPECT_TRUE(received(host, "overlay-1").empty()) << "its page has not announced itself";

  host.page_ready("overlay-1");
  // The broadcast was sent before "recall" and stays before it, so broadcasts and targeted events
  // share one order per window.
  EXPECT_EQ(received(host, "overlay-1"), (std::vector<std::string>{"reconfigure null", "recall null"}));
  host.page_ready("main");  // said twice: nothing goes out twice
  EXPECT_EQ(host.delivery_scripts("main").size(), 1u);
}

TEST_F(PageEvents, ListeningPagesGetOneScriptEachPerWakeUp) {
  host.page_ready("main");
  host.page_ready("overlay-1");
  host.emit_to("main", "ui-settings", nullptr);
  host.emit_all("toggle-peek", nullptr);
  host.emit_to("overlay-1", "recall", nullptr);
  // The wake-up is shared by all windows: three sends to two pages ask for one.
  EXPECT_EQ(host.event_wakeups(), 1) << "one wake-up carries everything sent until the loop turns";
  host.deliver_events();
  EXPECT_EQ(host.delivery_scripts("main").size(), 1u);
  EXPECT_EQ(received(host, "main"), (std::vector<std::string>{"ui-settings null", "toggle-peek null"}));
  EXPECT_EQ(received(host, "overlay-1"), (std::vector<std::string>{"toggle-peek null", "recall null"}));

  host.emit_to("main", "ui-deploy", nullptr);
  // The delivery above used up the first wake-up, so the next send has to ask for another. Without
  // that, the event would wait until something else woke the loop.
  EXPECT_EQ(host.event_wakeups(), 2);
  host.deliver_events();
  host.deliver_events();  // a wake-up with nothing left sends no script
  // "ui-deploy" went to main alone, so the overlay still has its one script from the first
  // delivery.
  EXPECT_EQ(host.delivery_scripts("main").size(), 2u);
  EXPECT_EQ(host.delivery_scripts("overlay-1").size(), 1u);
}

// A window's page, from announced, through what the shell and the platform report; the events are numbered as
// sent and the list is what the page received at the end.
TEST_F(PageEvents, NavigationsLoadsAndFailuresHoldOrReleaseInOrder) {
  struct Case {
    const char* what;
    std::vector<std::string> steps;  // a number sends that event to the window
    std::vector<int> received;
  };
  // "navigate" is the shell asking for a page; "start", "commit" and "fail" are the load's
  // progress. In the third row 1 reaches the old page, 2 and 3 are held, the delivery after 4
  // sends nothing because the new document is silent, "ready" releases 2, 3 and 4, and 5 goes out
  // with the last delivery. Rows without a closing "deliver" check that the navigation, the
  // failure or the announcement sends the events by itself.
  const std::vector<Case> cases = {
      {"a listening page gets them at the next wake-up", {"1", "deliver", "2", "deliver"}, {1, 2}},
      {"sent before a navigation: the old page", {"1", "navigate", "start", "commit"}, {1}},
      {"sent during a navigation: the new page, once it announces itself",
       {"1", "deliver", "navigate", "2", "deliver", "start", "3", "commit", "4", "deliver", "ready", "5",
        "deliver"},
       {1, 2, 3, 4, 5}},
      {"the old page's announcement before its load started does not count",
       {"navigate", "1", "ready", "deliver"},
       {}},
      {"nor one between start and commit", {"navigate", "start", "ready", "1", "deliver"}, {}},
      {"the page's own reload holds them", {"start", "1", "deliver"}, {}},
      {"and its new document gets them", {"start", "1", "commit", "2", "ready"}, {1, 2}},
      {"a load that fails before committing leaves the old page listening",
       {"start", "1", "deliver", "fail"},
       {1}},
      {"but not while a navigation the shell asked for is still to start",
       {"navigate", "start", "navigate", "1", "fail", "deliver"},
       {}},
      {"which then holds them for its own document",
       {"navigate", "start", "navigate", "1", "fail", "start", "commit", "ready"},
       {1}},
      {"a web process that ended took the listeners", {"crash", "1", "deliver"}, {}},
      {"until the reloaded page announces itself", {"crash", "1", "start", "commit", "ready"}, {1}},
  };
  for (const Case& c : cases) {
    // Not the fixture's host: each row needs a page that has announced itself and has received
    // nothing.
    FakeHost fresh;
    fresh.add_window("main");
    fresh.page_ready("main");
    for (const std::string& step : c.steps) {
      if (step == "deliver") {
        fresh.deliver_events();
      } else if (step == "navigate") {
        ASSERT_TRUE(fresh.navigate("main", "wfcontent://localhost/index.html"));
      } else if (step == "start") {
        fresh.page_loads().load_started("main");
      } else if (step == "commit" || step == "crash") {
        // A commit and a crash are the same report, because either way the document that was
        // listening is gone and only a new announcement may release events.
        fresh.page_loads().document_replaced("main");
      } else if (step == "fail") {
        fresh.page_loads().load_failed("main");
      } else if (step == "ready") {
        fresh.page_ready("main");
      } else {
        // Any other step must be a number. A misspelt step name makes std::stoi throw, which fails
        // the test instead of skipping the step.
        fresh.emit_to("main", "incoming-home", std::stoi(step));
      }
    }
    std::vector<int> got;
    for (const SentEvent& e : fresh.delivered("main")) got.push_back(e.payload.get<int>());
    EXPECT_EQ(got, c.received) << c.what;
  }
}

// Closing treats the two windows differently: the listening page still gets its waiting event,
// while the silent page's event goes away with its window.
TEST_F(PageEvents, AClosedWindowDropsWhatWasHeldForIt) {
  host.page_ready("main");
  host.emit_to("overlay-1", "recall", nullptr);
  host.emit_to("main", "ui-settings", nullptr);
  ASSERT_TRUE(host.close_window("main"));
  EXPECT_EQ(received(host, "main"), std::vector<std::string>{"ui-settings null"})
      << "what was sent before the close still reached the listening page";
  ASSERT_TRUE(host.close_window("overlay-1"));
  // If held events were kept by label beyond the window's life, "recall" would turn up here ahead
  // of "reconfigure".
  host.add_window("overlay-1");  // a new window under the same label
  host.page_ready("overlay-1");
  host.emit_to("overlay-1", "reconfigure", nullptr);
  host.deliver_events();
  EXPECT_EQ(received(host, "overlay-1"), std::vector<std::string>{"reconfigure null"});
}

// The receivers of a broadcast are fixed when it is sent. The silent overlay-1 gets its copy on
// announcing itself, while overlay-2, added afterwards, gets none.
TEST_F(PageEvents, AnEventForEveryWindowIsHeldForEachThatExistsWhenItIsSent) {
  host.page_ready("main");
  host.emit_all("ui-toggle-avatar", nullptr);
  host.emit_to("overlay-2", "recall", nullptr);  // no such window yet: dropped
  host.add_window("overlay-2");
  host.deliver_events();
  host.page_ready("overlay-1");
  host.page_ready("overlay-2");
  EXPECT_EQ(received(host, "main"), std::vector<std::string>{"ui-toggle-avatar null"});
  EXPECT_EQ(received(host, "overlay-1"), std::vector<std::string>{"ui-toggle-avatar null"});
  EXPECT_TRUE(received(host, "overlay-2").empty()) << "a window made later hears nothing sent before it";
}

// A new cursor event removes the waiting one and joins the end of the queue; it does not take the
// old one's place. Cursor 1, reconfigure, cursor 2, reconfigure, cursor 3 therefore arrive as two
// reconfigures and then cursor 3.
TEST_F(PageEvents, OnlyTheLatestCursorIsHeldAndOtherEventsPileUpInOrder) {
  host.emit_to("main", "cursor", json::array({1, 1, "main"}));
  host.emit_all("reconfigure", nullptr);
  host.emit_to("main", "cursor", json::array({2, 2, "main"}));
  host.emit_all("reconfigure", nullptr);
  host.emit_to("main", "cursor", json::array({3, 3, "main"}));
  host.page_ready("main");
  EXPECT_EQ(received(host, "main"),
            (std::vector<std::string>{"reconfigure null", "reconfigure null", R"(cursor [3,3,"main"])"}));

  // Between two wake-ups of a listening page as well.
  host.emit_to("main", "cursor", json::array({4, 4, "main"}));
  host.emit_to("main", "cursor", json::array({5, 5, "main"}));
  host.deliver_events();
  EXPECT_EQ(received(host, "main").back(), R"(cursor [5,5,"main"])");
  // Three events from the first delivery plus one: cursor 4 was replaced by cursor 5 before it
  // went out.
  EXPECT_EQ(received(host, "main").size(), 4u);
}

TEST_F(PageEvents, AWindowThatNeverListensKeepsOnlyTheNewestAndSaysSoOnce) {
  // With a limit of 256 this makes 300 events, numbered 0 to 299, so the oldest 44 must go and 44
  // to 299 remain.
  const int sent = static_cast<int>(common::kHeldEventsPerWindow) + 44;
  testing::internal::CaptureStderr();
  // Each of the last 44 sends drops an event, yet only one line may be written for the whole
  // stretch. The expected text spells out 256, so it has to change together with
  // kHeldEventsPerWindow.
  for (int i = 0; i < sent; ++i) host.emit_to("main", "content-progress", i);
  const std::string first_stretch = testing::internal::GetCapturedStderr();
  EXPECT_EQ(
      lines_of(first_stretch),
      std::vector<std::string>{"window main holds more than 256 events for a page that has not announced "
                               "itself: the oldest are dropped"});
  host.page_ready("main");
  const auto got = host.delivered("main");
  ASSERT_EQ(got.size(), common::kHeldEventsPerWindow);
  EXPECT_EQ(got.front().payload, 44);
  EXPECT_EQ(got.back().payload, sent - 1);

  // A listening page is never cut short, however much waits for the next wake-up.
  testing::internal::CaptureStderr();
  for (int i = 0; i < sent; ++i) host.emit_to("main", "content-progress", i);
  host.deliver_events();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // delivered() adds up over the test: the 256 from before plus all 300 sent now, which is 556.
  EXPECT_EQ(host.delivered("main").size(), common::kHeldEventsPerWindow + static_cast<std::size_t>(sent));

  // The next stretch of waiting is reported again.
  ASSERT_TRUE(host.navigate("main", "wfcontent://localhost/index.html"));
  testing::internal::CaptureStderr();
  for (int i = 0; i < sent; ++i) host.emit_to("main", "content-progress", i);
  EXPECT_EQ(lines_of(testing::internal::GetCapturedStderr()).size(), 1u);
}

TEST_F(PageEvents, APayloadThatIsNotJsonTextIsRefusedAndAnEmptyTargetToo) {
  host.page_ready("main");
  // These bytes are not valid UTF-8, so the JSON library throws when asked to write them as text.
  // The send has to answer false and leave nothing in the queue that would spoil a later script.
  EXPECT_FALSE(host.emit_all("bad", json(std::string("\xff\xfe"))));
  EXPECT_EQ(host.emit_to("", "recall", nullptr), Status(fail("an event target needs a label")));
  host.deliver_events();
  EXPECT_TRUE(received(host, "main").empty());
}

// Workers, the watcher and the sign-in thread send while the main loop delivers: each sender's events arrive
// once and in its order.
TEST_F(PageEvents, SendersOnOtherThreadsKeepTheirOrder) {
  // The page must listen first: the 1200 events sent below are more than a silent page's queue
  // keeps.
  host.page_ready("main");
  constexpr int kThreads = 4;
  constexpr int kEach = 300;
  // Counts the threads still sending. Each lowers it after its last send, so once it reads zero
  // every event is at least in the queue.
  std::atomic<int> running{kThreads};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop changes t while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) host.emit_to("main", "note-" + std::to_string(t), i);
      --running;
    });
  }
  while (running > 0) host.deliver_events();
  // A std::thread destroyed while still joinable ends the program.
  for (auto& thread : threads) thread.join();
  // Picks up events that were queued after the loop's last delivery and before the count reached
  // zero.
  host.deliver_events();
  // next[t] is the number expected from sender t. An event that is lost, doubled or out of order
  // shows as a mismatch, while the mixing of different senders is left free.
  std::vector<int> next(kThreads, 0);
  for (const SentEvent& e : host.delivered("main")) {
    // The sender's number follows the five characters of "note-".
    const int t = std::stoi(e.name.substr(5));
    EXPECT_EQ(e.payload, next[t]) << e.name;
    ++next[t];
  }
  EXPECT_EQ(next, std::vector<int>(kThreads, kEach));
}

// ---------------------------------------------------------------------------------------------------------

TEST(DeepLinks, BatchesBeforeTheHandlerGoToItOnceInTheOrderTheyCame) {
  FakeHost host;
  std::vector<std::string> handled;
  auto handler = [&](const std::string& urls) { handled.push_back(urls); };
  host.open_deep_links(R"(["wispkins://a"])");
  host.open_deep_links(R"(["wispkins://b","wispkins://c"])");
  EXPECT_TRUE(handled.empty());
  // Setting the handler hands over the waiting batches before the call returns, each batch in a
  // call of its own and with its text unchanged.
  host.set_deep_link_handler(handler);
  EXPECT_EQ(handled, (std::vector<std::string>{R"(["wispkins://a"])", R"(["wispkins://b","wispkins://c"])"}));
  host.open_deep_links(R"(["wispkins://d"])");
  EXPECT_EQ(handled.size(), 3u) << "with a handler, a batch goes to it at once";
  host.set_deep_link_handler(handler);  // set again: nothing is handed over twice
  EXPECT_EQ(handled.size(), 3u);
}

TEST(DeepLinks, WithoutAHandlerBatchesWaitAndOneThatComesWhileTheyGoOutQueuesBehindThem) {
  FakeHost host;
  std::vector<std::string> handled;
  // An empty handler counts as none, so the two batches below wait and nothing tries to call it.
  host.set_deep_link_handler(nullptr);
  host.open_deep_links("[1]");
  host.open_deep_links("[2]");
  host.set_deep_link_handler([&](const std::string& urls) {
    handled.push_back(urls);
    // This runs while "[1]" is being handled and "[2]" still waits. Calling the handler straight
    // away would give 1, 3, 2; the new batch has to join the end of the queue.
    if (urls == "[1]") host.open_deep_links("[3]");  // the platform hands over another meanwhile
  });
  EXPECT_EQ(handled, (std::vector<std::string>{"[1]", "[2]", "[3]"}));
}

}  // namespace
}  // namespace wispkins
