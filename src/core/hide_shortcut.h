#pragma once
// The one global hide shortcut.
#include <string>

#include "core/app_state.h"
#include "host/host.h"

namespace wispkins {

inline constexpr const char* kDefaultHideShortcut = "CommandOrControl+Backquote";

// Replaces the hide shortcut; true when the accelerator is now registered.
bool register_hide_shortcut(Host& host, AppState& state, const std::string& accelerator);

}  // namespace wispkins
