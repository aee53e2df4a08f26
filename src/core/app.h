#pragma once
// Assembly of the shell on a host, the startup sequence and the command table of the page bridge.
#include <string>

#include "core/app_state.h"
#include "core/config.h"
#include "host/host.h"

namespace wispkins {

// Process entry after the host exists: ignores SIGPIPE, builds the application context on a thread with an
// 8 MiB stack, hands the host its callbacks and runs the event loop. Returns the exit status.
int run(Host& host, const ShellSettings& settings);

struct StartupOptions {
  bool start_watcher = true;  // tests drive the watcher tick by hand
};

// The startup hook: accessory policy, content boot, home window, stage layout, hide shortcut, deep links,
// menu and tray, pointer watcher. Only the menu and tray steps can fail it.
Status startup(Host& host, AppState& state, const StartupOptions& options = {});

// Routes one page command; the reply is called exactly once (later, from a worker, for download_content).
void dispatch_command(Host& host, AppState& state, const ShellSettings& settings, const CommandCall& call,
                      CommandReply reply);

// A close the shell did not ask for ends the application with status 0.
void on_close_requested(Host& host, const std::string& label);

}  // namespace wispkins
