#pragma once
// Development mode's half of the live edit loop. The shell follows the update service itself, so a version
// reaches the screen even when the running page is broken or has no update code of its own; and a version
// that does not confirm its boot is reported at once, on standard error and on the home display, instead of
// at the next start.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "core/app_state.h"
#include "core/config.h"
#include "host/host.h"

namespace wispkins {

// What following the update service remembers between rounds: that one is under way, the version last
// passed over (not asked for again until a newer one is published), and the problem last reported, so that
// a service that stays down is reported once, not every second.
struct UpdateFollower {
  std::atomic<bool> busy{false};
  std::mutex mutex;
  uint64_t passed_over = 0;
  std::string last_problem;
};

// Every `settings.update_poll`, on a worker: asks the update service for a version newer than the active one
// and takes it through the same download and activation a page uses (download_content, apply_content).
Host::TimerId start_following_updates(Host& host, AppState& state, const ShellSettings& settings);

// One round of that, on the calling thread; the activation is posted to the main thread.
void follow_updates_once(Host& host, AppState& state, const ShellSettings& settings,
                         UpdateFollower& follower);

// After `version` was activated: when it is still active and unconfirmed `settings.boot_grace` later, says
// so on standard error and in a panel on the home display.
void watch_boot(Host& host, AppState& state, const ShellSettings& settings, const std::string& version);

// The update service's address for a shell whose active version is `content`.
std::string manifest_request_url(std::string_view origin, uint64_t content);

// What an unconfirmed boot is reported with, and the script that shows it on the home display.
std::string unconfirmed_boot_text(const std::string& version, std::chrono::milliseconds grace);
std::string boot_panel_script(const std::string& text);

}  // namespace wispkins
