/*
 * Polls the update service on a timer, fetches newer content on a worker and posts its activation
 * to the main thread, then checks after a grace period whether that version confirmed its boot.
 * Rounds share one UpdateFollower: busy keeps them from overlapping, and its mutex guards the
 * passed-over version and the last problem. Host and AppState are captured by reference, so both
 * must outlive the timer and the posted work, while settings are copied.
 */
#include "core/dev_loop.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/json_readers.h"
#include "core/content/boot.h"
#include "core/content/download.h"
#include "core/content/manifest.h"
#include "core/content/store.h"

namespace wispkins {
namespace {

// One write per line so that lines from other threads cannot split it.
void say(const std::string& text) {
  const std::string line = "[content] " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// Takes f.mutex itself, so a caller must not hold it. An empty problem prints nothing but resets
// the memory, so a failure that returns after a good answer is printed again.
void report_once(UpdateFollower& f, const std::string& problem) {
  std::lock_guard lock(f.mutex);
  if (f.last_problem == problem) return;
  f.last_problem = problem;
  if (!problem.empty()) say("development: " + problem);
}

}  // namespace

// The match is exact and case-sensitive: "TRUE" or "1 " leaves development mode off.
bool development_switch_on(const char* value, bool release_build) {
  if (value == nullptr) return false;
  const std::string_view v(value);
  const bool on = v == "1" || v == "true" || v == "yes" || v == "on";
  if (on && release_build) {
    std::fprintf(stderr, "%.*s is ignored: this is a release build\n",
                 static_cast<int>(config::kDevelopmentSwitch.size()), config::kDevelopmentSwitch.data());
    return false;
  }
  return on;
}

// The parts are joined unescaped, so origin must not end in a slash.
std::string manifest_request_url(std::string_view origin, uint64_t content) {
  return std::string(origin) + "/v1/manifest?channel=stable&content=" + std::to_string(content) +
         "&shell=" + std::string(config::kVersion);
}

std::string unconfirmed_boot_text(const std::string& version, std::chrono::milliseconds grace) {
  // The cast truncates: a grace of 2500 ms is reported as 2 s.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(grace).count();
  return version + " did not call content_ok within " + std::to_string(seconds) +
         " s of starting: the next start of the shell rolls it back. A page calls "
         "wispkins.invoke('content_ok') once it has booted; its errors, if any, are on the lines above.";
}

std::string boot_panel_script(const std::string& text) {
  // Dumping as JSON gives a quoted, escaped literal, so quotes and newlines in the text stay
  // inside the script's string. The replace handler substitutes invalid UTF-8, where the default
  // one would throw.
  const std::string literal = json(text).dump(-1, ' ', false, json::error_handler_t::replace);
  // Looking the panel up by id first makes a second report replace the text of the first instead
  // of stacking another panel.
  return "(function(){var "
         "id='wispkins-boot-panel',d=document.getElementById(id)||document.createElement('div');"
         "d.id=id;d.setAttribute('style','position:fixed;left:24px;top:24px;z-index:2147483647;max-width:"
         "560px;padding:14px 18px;background:#3a0d0d;color:#ffd9d0;border:2px solid #ff6b5a;border-radius:"
         "8px;font:14px/1.45 system-ui,sans-serif;white-space:pre-line;pointer-events:none');"
         "d.textContent='Wispkins development: '+" +
         literal + ";(document.body||document.documentElement).appendChild(d);})()";
}

void follow_updates_once(Host& host, AppState& state, const ShellSettings& settings, UpdateFollower& f) {
  auto root = content_root(host);
  if (!root) return report_once(f, "no content store: " + root.error());
  const Pointer current = read_pointer(*root);
  const uint64_t active = version_number(current.active);
  auto text = fetch_manifest_text(manifest_request_url(settings.update_origin, active));
  if (!text)
    return report_once(f, "cannot ask the update service " + settings.update_origin + ": " + text.error());
  report_once(f, "");
  if (!*text) return;  // nothing newer
  auto value = parse_strict(**text);
  // A parse error is carried over as the manifest's error, so the one check below covers both
  // steps.
  auto manifest = value ? read_manifest(*value) : Result<Manifest>(fail(value.error()));
  if (!manifest) return report_once(f, "the update service's manifest is not valid: " + manifest.error());
  const uint64_t version = manifest->content_version;
  {
    std::lock_guard lock(f.mutex);
    // With 7 passed over, 7 and lower end the round here and 8 goes on.
    if (version <= f.passed_over) return;
  }
  auto downloaded = download_content(host, settings.publisher_key_hex, *manifest);
  // This case is recognised by its exact text, so the wording must match the error
  // download_content gives; otherwise the version would be passed over.
  if (!downloaded) {
    // The page's own update check is fetching it right now; the next round sees what came of that.
    if (downloaded.error() == "a content download is already running") return;
    report_once(f, "cannot download v" + std::to_string(version) + ": " + downloaded.error());
    std::lock_guard lock(f.mutex);
    f.passed_over = version;
    return;
  }
  if (!(*downloaded)["ok"].get<bool>()) {
    std::lock_guard lock(f.mutex);
    f.passed_over = version;
    return;
  }
  // The round does not wait for this task, so busy may already be clear when it runs.
  host.post_main([&host, &state, settings, version] {
    try {
      auto applied = apply_content(host);
      if (!applied)
        return say("development: cannot apply v" + std::to_string(version) + ": " + applied.error());
      if (!*applied) return;  // the page applied it first
      say("development: applied v" + std::to_string(version));
      // watch_boot compares this name with the active one in the state file, so 12 has to be
      // spelled "v12".
      watch_boot(host, state, settings, "v" + std::to_string(version));
    } catch (...) {
      // Nothing escapes into the host's loop; the next version is applied the same way.
    }
  });
}

Host::TimerId start_following_updates(Host& host, AppState& state, const ShellSettings& settings) {
  // Shared by the timer and the worker, so a round still running keeps it alive after the timer is
  // gone.
  auto follower = std::make_shared<UpdateFollower>();
  return host.run_every(settings.update_poll, [&host, &state, settings, follower] {
    if (follower->busy.exchange(true)) return;  // the last round is still waiting for the service
    try {
      host.run_async([&host, &state, settings, follower] {
        try {
          follow_updates_once(host, state, settings, *follower);
        } catch (...) {
          // Nothing escapes into the worker; the next round starts afresh.
        }
        // Placed after the catch so that a round that threw also lets the next one start.
        follower->busy.store(false);
      });
    } catch (...) {
      // No worker was started to clear the flag; left set, it would stop every later round.
      follower->busy.store(false);
    }
  });
}

void watch_boot(Host& host, AppState& state, const ShellSettings& settings, const std::string& version) {
  (void)host.run_after(settings.boot_grace, [&host, &state, grace = settings.boot_grace, version] {
    try {
      auto root = content_root(host);
      if (!root) return;
      const Pointer now = read_pointer(*root);
      // The record is read afresh after the wait: another active version or a cleared
      // pending_revert leaves nothing to report.
      if (now.active != version || !now.pending_revert) return;
      const std::string text = unconfirmed_boot_text(version, grace);
      say(text);
      (void)host.eval_script(state.home_label.copy(), boot_panel_script(text));
    } catch (...) {
      // Nothing escapes into the host's loop.
    }
  });
}

}  // namespace wispkins
