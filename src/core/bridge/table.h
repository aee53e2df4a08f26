#pragma once
// The one table of everything a page can call: the shell's commands, open to every page, and the host
// facilities, open only to the windows the capability names. Adding an entry is one line in commands.cpp or
// facilities.cpp.
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/app_state.h"
#include "core/bridge/args.h"
#include "core/bridge/protocol.h"
#include "core/config.h"
#include "host/host.h"

namespace wispkins {

// Answers a call exactly once, from any thread.
using CommandReply = std::function<void(Result<json>)>;

// What one entry's body may reach.
struct BridgeCall {
  Host& host;
  AppState& state;
  const ShellSettings& settings;
  const std::string& label;  // the calling window
  const Args& args;
};

// What a body without a result answers: null, or the error of its effect unchanged.
inline Result<json> null_or_error(const Status& status) {
  TRY(status);
  return json(nullptr);
}

using BridgeBody = Result<json> (*)(BridgeCall&);

enum class Access {
  Everyone,    // the shell's commands: every page of every window
  Capability,  // host facilities: only windows the capability names
};

enum class Runs {
  Main,    // synchronously, on the main thread
  Worker,  // on the host's worker pool; arguments are decoded there too
};

struct BridgeEntry {
  std::string_view name;
  Access access;
  Runs runs;
  BridgeBody body;
};

std::span<const BridgeEntry> command_entries();   // commands.cpp
std::span<const BridgeEntry> facility_entries();  // facilities.cpp

// The capability: host facilities are granted to the window "main" and to every "overlay-*" window.
bool capability_allows(std::string_view label);

// Routes one page call through the table; `reply` is called exactly once (later, from a worker, for an entry
// that runs there). An unknown name is answered "Command {name} not found"; a facility called from a window
// the capability does not name is refused before its arguments are read.
void dispatch_command(Host& host, AppState& state, const ShellSettings& settings, const CommandCall& call,
                      CommandReply reply);

// The bridge as the host carries it: page scripts, allowed origins, and each page message decoded, checked
// against the calling frame's origin, dispatched and answered as reply text, exactly once and without
// throwing.
PageBridge page_bridge(Host& host, AppState& state, const ShellSettings& settings);

}  // namespace wispkins
