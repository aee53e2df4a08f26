#pragma once
// The tray icon and its menu.
#include <string>
#include <vector>

#include "host/host.h"

namespace wispkins {

std::vector<MenuEntry> menu_entries();

// Builds menu and tray; each handler keeps its own copy of home_label.
Status build_tray(Host& host, const std::string& home_label);

void on_tray_event(Host& host, const std::string& home_label, const TrayEvent& event);
void on_menu_event(Host& host, const std::string& home_label, const std::string& menu_id);

}  // namespace wispkins
