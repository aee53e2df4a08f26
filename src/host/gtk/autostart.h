#pragma once
// Starting with the user's session: the shell's own desktop entry in the XDG autostart directory, which
// session managers start at login. Off unless the entry is there.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace wispkins::gtk {

// The entry of this application below a configuration directory ($XDG_CONFIG_HOME).
std::filesystem::path autostart_entry(const std::filesystem::path& config_dir, std::string_view app_id);

// On when the entry exists and does not switch itself off.
Result<bool> autostart_enabled(const std::filesystem::path& entry);

// Writes the entry starting this executable (replacing it whole), or removes it.
Status set_autostart(const std::filesystem::path& entry, bool on, const std::filesystem::path& executable);

// A path as one argument of a desktop entry's Exec line.
std::string quote_exec_argument(const std::string& path);

}  // namespace wispkins::gtk
