#include "core/shortcuts.h"

#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <utility>

namespace wispkins {
namespace {

// The shortcut service lives on the main thread. Off it, the call is handed over and awaited; a task the
// host drops without running (loop gone) breaks the promise and counts as "could not be delivered".
template <class F>
auto on_main_thread(Host& host, F work) -> std::optional<decltype(work())> {
  using T = decltype(work());
  if (host.is_main_thread()) return work();
  auto promise = std::make_shared<std::promise<T>>();
  auto answer = promise->get_future();
  host.post_main([promise, work = std::move(work)]() mutable {
    try {
      promise->set_value(work());
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  promise.reset();
  try {
    return answer.get();
  } catch (...) {
    return std::nullopt;
  }
}

void report_failure(const std::string& accelerator) {
  std::fprintf(stderr, "failed to register global hide hotkey: %s\n", accelerator.c_str());
}

}  // namespace

bool register_hide_shortcut(Host& host, AppState& state, const std::string& accelerator) {
  std::optional<std::string> previous;
  {
    std::lock_guard lock(state.hide_shortcut.mutex);
    previous = std::exchange(state.hide_shortcut.value, std::nullopt);
  }

  if (previous) {
    // A stale registration that will not go away is no reason to refuse the new one.
    (void)on_main_thread(host, [&host, p = *previous] {
      if (auto shortcut = host.parse_shortcut(p)) (void)host.unregister_shortcut(*shortcut);
      return true;
    });
  }

  // Parsing and registering happen in one hop, so a new accelerator costs one round trip.
  enum class Outcome { Registered, Failed };
  auto outcome = on_main_thread(host, [&host, accelerator] {
    auto shortcut = host.parse_shortcut(accelerator);
    if (!shortcut) return Outcome::Failed;
    auto registered = host.register_shortcut(*shortcut, [&host](ShortcutState pressed) {
      if (pressed == ShortcutState::Pressed) (void)host.emit_all("toggle-peek", nullptr);
    });
    return registered ? Outcome::Registered : Outcome::Failed;
  });
  if (outcome != Outcome::Registered) {
    report_failure(accelerator);
    return false;
  }

  state.hide_shortcut.set(accelerator);
  return true;
}

}  // namespace wispkins
