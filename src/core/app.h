#pragma once
// Assembly of the shell on a host and the startup sequence.
#include <string>
#include <vector>

#include "base/version.h"
#include "core/app_state.h"
#include "core/config.h"
#include "host/host.h"

namespace wispkins {

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string description;
  std::vector<std::string> authors;
  std::string package_name;
};

// What the shell is, fixed by the build: package information, identifier and deep-link schemes.
struct AppContext {
  PackageInfo package;
  std::string identifier;
  std::vector<std::string> deep_link_schemes;
};

Result<AppContext> build_context();

// Process entry after the host exists: ignores SIGPIPE, builds the application context on a thread with an
// 8 MiB stack, hands the host its callbacks and runs the event loop. Returns the exit status.
int run(Host& host, const ShellSettings& settings);

struct StartupOptions {
  bool start_watcher = true;  // tests drive the watcher tick by hand
};

// The startup hook: accessory policy, content boot, home window, stage layout, hide shortcut, deep links,
// menu and tray, pointer watcher. Only the menu and tray steps can fail it.
Status startup(Host& host, AppState& state, const StartupOptions& options = {});

// The callbacks run() hands the host, all bound to this one state.
HostCallbacks host_callbacks(Host& host, AppState& state, const ShellSettings& settings,
                             const StartupOptions& options);

// Development mode, after start-up: says so on standard error and follows the update service.
void start_development(Host& host, AppState& state, const ShellSettings& settings);

// A window's top document is about to be replaced: what its page declared (hit regions, listening for
// "cursor") goes with it, so a page that never comes up leaves nothing that catches clicks, on a host with
// input regions too.
void forget_page(Host& host, AppState& state, const std::string& label);

// A close the shell did not ask for ends the application with status 0.
void on_close_requested(Host& host, const std::string& label);

}  // namespace wispkins
