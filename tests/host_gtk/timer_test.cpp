// The host's timers on a real GLib main loop: the test thread made the host, so it is the main thread and
// turns the loop itself.
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "host/gtk/gtk_host.h"

namespace wispkins::gtk {
namespace {

using namespace std::chrono_literals;

struct Timers : ::testing::Test {
  GtkHost host{0, nullptr, {"dev.wispkins.Test", "Wispkins", "0"}};

  // Turns the loop until `done` holds or ten seconds pass (the limit only guards against a hang).
  template <class Done>
  bool turn_until(Done done) {
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (!done() && std::chrono::steady_clock::now() < limit) g_main_context_iteration(nullptr, FALSE);
    return done();
  }
};

TEST_F(Timers, OneShotsRunOnceOnTheMainThreadInOrderOfDueTime) {
  std::vector<int> order;
  bool on_main = true;
  host.run_after(40ms, [&] {
    order.push_back(2);
    on_main = on_main && host.is_main_thread();
  });
  host.run_after(0ms, [&] {
    order.push_back(1);
    on_main = on_main && host.is_main_thread();
  });
  ASSERT_TRUE(turn_until([&] { return order.size() == 2; }));
  // Another 60 ms of loop: neither runs again.
  const auto until = std::chrono::steady_clock::now() + 60ms;
  turn_until([&] { return std::chrono::steady_clock::now() >= until; });
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_TRUE(on_main);
}

TEST_F(Timers, ARepeatingTimerRunsUntilCancelledFromItsOwnTask) {
  int runs = 0;
  Host::TimerId id = 0;
  id = host.run_every(5ms, [&] {
    if (++runs == 3) host.cancel_timer(id);
  });
  EXPECT_NE(id, 0u);
  ASSERT_TRUE(turn_until([&] { return runs == 3; }));
  const auto until = std::chrono::steady_clock::now() + 40ms;
  turn_until([&] { return std::chrono::steady_clock::now() >= until; });
  EXPECT_EQ(runs, 3);
}

TEST_F(Timers, CancelledFromAnotherThreadTheyNeverRun) {
  std::atomic<int> runs{0};
  const Host::TimerId once = host.run_after(20ms, [&] { ++runs; });
  const Host::TimerId every = host.run_every(20ms, [&] { ++runs; });
  EXPECT_NE(once, every);
  std::thread([&] {
    host.cancel_timer(once);
    host.cancel_timer(every);
    host.cancel_timer(every);        // twice is harmless
    host.cancel_timer(every + 100);  // so is an id that was never given out
  }).join();
  bool sentinel = false;
  host.run_after(60ms, [&] { sentinel = true; });
  ASSERT_TRUE(turn_until([&] { return sentinel; }));
  EXPECT_EQ(runs.load(), 0);
}

}  // namespace
}  // namespace wispkins::gtk
