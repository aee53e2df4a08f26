#pragma once
// Running work on the main thread from any thread and waiting for its result.
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <utility>

#include "host/host.h"

namespace wispkins {

// Runs `work` on the main thread and returns its result: at once when called there, else handed over with
// post_main and awaited. Nothing when the work threw or the host dropped the task unrun (its loop is gone),
// so a caller can never wait forever on a loop that has ended.
template <class F>
auto run_on_main_and_wait(Host& host, F work) -> std::optional<decltype(work())> {
  using T = decltype(work());
  if (host.is_main_thread()) {
    try {
      return work();
    } catch (...) {
      return std::nullopt;
    }
  }
  auto promise = std::make_shared<std::promise<T>>();
  auto answer = promise->get_future();
  host.post_main([promise, work = std::move(work)]() mutable {
    try {
      promise->set_value(work());
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  // The task holds the only other reference: dropping it unrun breaks the promise and ends the wait.
  promise.reset();
  try {
    return answer.get();
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace wispkins
