#include "core/app.h"

#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <set>
#include <string_view>
#include <utility>

#include "base/exception_text.h"
#include "base/posix.h"
#include "core/bridge/protocol.h"
#include "core/bridge/table.h"
#include "core/content/boot.h"
#include "core/content/scheme.h"
#include "core/dev_loop.h"
#include "core/hide_shortcut.h"
#include "core/links/links.h"
#include "core/links/navigation.h"
#include "core/stage/stage.h"
#include "core/stage/step_aside.h"
#include "core/tray.h"

namespace wispkins {
namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

struct ContextJob {
  Result<AppContext> context = fail("the context thread did not run");
};

void* build_context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->context = build_context();
  } catch (const std::exception& ex) {
    job->context = fail(ex.what());
  } catch (...) {
    job->context = fail("unknown failure");
  }
  return nullptr;
}

// The context is built on its own thread with a large stack, so building it never depends on how much stack
// the platform gave the main thread.
AppContext build_context_on_large_stack() {
  pthread_attr_t attr;
  pthread_t thread;
  ContextJob job;
  bool created = pthread_attr_init(&attr) == 0 && pthread_attr_setstacksize(&attr, kContextStackBytes) == 0 &&
                 pthread_create(&thread, &attr, build_context_thread, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!created) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::exit(101);
  }
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fprintf(stderr, "failed to create the generated context: %s\n", job.context.error().c_str());
    std::exit(101);
  }
  return std::move(*job.context);
}

// What run() keeps for the whole process. It is never destroyed: detached threads (sign-in server, workers)
// may still use the state while the process exits.
struct Application {
  AppContext context;
  AppState state;
};

}  // namespace

Result<AppContext> build_context() {
  auto version = parse_semver(config::kVersion);
  if (!version) return fail("invalid package version: " + version.error());
  if (config::kAppId.empty()) return fail("the application identifier is empty");
  AppContext context;
  context.package.name = std::string(config::kProductName);
  context.package.version = std::move(*version);
  context.package.description = std::string(config::kDescription);
  context.package.package_name = std::string(config::kPackageName);
  context.identifier = std::string(config::kAppId);
  context.deep_link_schemes = {std::string(config::kDeepLinkScheme)};
  return context;
}

int run(Host& host, const ShellSettings& settings) {
  // A write to a socket the browser already closed must fail with an error, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  posix::name_this_thread("main");

  auto* app = new Application{.context = build_context_on_large_stack(), .state = {}};
  // Never destroyed, not even by exit's static destructors, so the application stays valid and reachable.
  static auto* kept = new std::vector<Application*>;
  kept->push_back(app);

  return host.run(host_callbacks(host, app->state, settings, StartupOptions{}));
}

HostCallbacks host_callbacks(Host& host, AppState& state, const ShellSettings& settings,
                             const StartupOptions& options) {
  HostCallbacks callbacks;
  callbacks.startup = [&host, &state, options, settings]() -> Status {
    try {
      TRY(startup(host, state, options));
      if (settings.development) start_development(host, state, settings);
      return {};
    } catch (...) {
      return fail(describe_exception(std::current_exception()));
    }
  };
  callbacks.bridge = page_bridge(host, state, settings);
  callbacks.scheme = [&host](const std::string& url) -> SchemeResponse {
    try {
      return serve_content(host, scheme_request_path(url));
    } catch (...) {
      return SchemeResponse{.status = 500,
                            .headers = {{"Content-Type", "text/plain"}},
                            .body = describe_exception(std::current_exception())};
    }
  };
  callbacks.close_requested = [&host](const std::string& label) { on_close_requested(host, label); };
  callbacks.navigation = [&host, &state, origins = shell_origins(host.builtin_page_url("index.html"))](
                             const NavigationRequest& request) {
    try {
      const bool allowed = allow_navigation(host, request, origins);
      if (allowed && request.main_frame && !request.new_window)
        forget_page(host, state, request.window_label);
      return allowed;
    } catch (...) {
      return false;  // nothing escapes into the host's loop; a navigation that cannot be judged does not
                     // happen
    }
  };
  callbacks.fullscreen = [&host, &state](const FullscreenReport& report) {
    try {
      on_fullscreen_report(host, state, report);
    } catch (...) {
      // Nothing escapes into the host's loop; the next report sets the windows right.
    }
  };
  return callbacks;
}

Status startup(Host& host, AppState& state, const StartupOptions& options) {
  host.set_accessory_policy();

  // The home window's page depends on the content state, so the store is settled first.
  settle_content(host);

  if (!host.has_window(kHomeLabel)) {
    if (auto built = build_stage_window(host, kHomeLabel); !built) {
      std::fprintf(stderr, "failed to create home window: %s\n", built.error().c_str());
    }
  }

  layout_stage(host, state);

  // One copy for the tray, menu and deep-link handlers; they keep it even when a later layout moves home.
  const std::string home_label = state.home_label.copy();

  (void)register_hide_shortcut(host, state, kDefaultHideShortcut);

  install_deep_link_listener(host, state, home_label);

  TRY(build_tray(host, home_label));

  if (options.start_watcher) start_watcher(host, state);
  return {};
}

void start_development(Host& host, AppState& state, const ShellSettings& settings) {
  std::fprintf(
      stderr,
      "development mode: the pages' console messages and errors are shown here, and the shell follows "
      "%s for new versions every %lld ms\n",
      settings.update_origin.c_str(), static_cast<long long>(settings.update_poll.count()));
  std::fflush(stderr);
  (void)start_following_updates(host, state, settings);
}

void forget_page(Host& host, AppState& state, const std::string& label) {
  state.hit_regions.with([&](HitRegions& all) { all.erase(label); });
  state.cursor_listeners.with([&](std::set<std::string>& all) { all.erase(label); });
  apply_input_region(host, state, label);
}

void on_close_requested(Host& host, const std::string& label) {
  // Only closes the shell did not ask for arrive here; closing overlays during a layout does not end the run.
  (void)label;
  host.request_exit(0);
}

}  // namespace wispkins
