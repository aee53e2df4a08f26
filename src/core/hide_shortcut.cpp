#include "core/hide_shortcut.h"

#include <cstddef>
#include <cstdio>
#include <optional>
#include <utility>

#include "core/main_thread.h"

namespace wispkins {
namespace {

// The accelerator comes from a page: a long one is shortened so that one call cannot flood the log.
constexpr std::size_t kLoggedAccelerator = 100;

void report_failure(const std::string& accelerator) {
  if (accelerator.size() <= kLoggedAccelerator) {
    std::fprintf(stderr, "failed to register global hide hotkey: %s\n", accelerator.c_str());
  } else {
    std::fprintf(stderr, "failed to register global hide hotkey: %.*s\u2026 (%zu bytes)\n",
                 static_cast<int>(kLoggedAccelerator), accelerator.data(), accelerator.size());
  }
}

}  // namespace

bool register_hide_shortcut(Host& host, AppState& state, const std::string& accelerator) {
  const std::optional<std::string> previous = state.hide_shortcut.with(
      [](std::optional<std::string>& current) { return std::exchange(current, std::nullopt); });

  if (previous) {
    // A stale registration that will not go away is no reason to refuse the new one.
    (void)run_on_main_and_wait(host, [&host, p = *previous] {
      if (auto shortcut = host.parse_shortcut(p)) (void)host.unregister_shortcut(*shortcut);
      return true;
    });
  }

  // Parsing and registering happen in one hop, so a new accelerator costs one round trip.
  enum class Outcome { Registered, Failed };
  auto outcome = run_on_main_and_wait(host, [&host, accelerator] {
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
