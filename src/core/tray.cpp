#include "core/tray.h"

#include <chrono>

#include "core/config.h"
#include "core/icon.h"

namespace wispkins {
namespace {

// How long the pages have to save their state between "app-quitting" and the exit.
constexpr std::chrono::milliseconds kQuitDelay{180};

}  // namespace

std::vector<MenuEntry> menu_entries() {
  return {
      {.id = "open_menu", .text = "Open Character Menu", .separator = false},
      {.id = "toggle_avatar", .text = "Show / Hide Avatar", .separator = false},
      {.id = "deploy", .text = "Deploy / Manage Characters", .separator = false},
      {.id = "settings", .text = "Settings", .separator = false},
      {.id = "reload", .text = "Reload UI", .separator = false},
      {.id = "", .text = "", .separator = true},
      {.id = "quit", .text = "Quit Wispkins", .separator = false},
  };
}

Status build_tray(Host& host, const std::string& home_label) {
  TraySettings settings;
  settings.id = "main-tray";
  settings.tooltip = std::string(config::kProductName);
  settings.icon_rgba = default_window_icon();
  settings.icon_size = kDefaultIconSize;
  settings.menu = menu_entries();
  settings.menu_on_left_click = false;
  // Each handler keeps its own copy of the label: later layouts do not redirect the tray.
  return host.create_tray(
      settings, [&host, label = home_label](const TrayEvent& event) { on_tray_event(host, label, event); },
      [&host, label = home_label](const std::string& menu_id) { on_menu_event(host, label, menu_id); });
}

void on_tray_event(Host& host, const std::string& home_label, const TrayEvent& event) {
  if (event.kind == TrayEvent::Kind::Click && event.button == MouseButton::Left &&
      event.state == ButtonState::Up) {
    (void)host.emit_to(home_label, "ui-open-menu", nullptr);
  }
}

void on_menu_event(Host& host, const std::string& home_label, const std::string& menu_id) {
  if (menu_id == "open_menu") {
    (void)host.emit_to(home_label, "ui-open-menu", nullptr);
  } else if (menu_id == "settings") {
    (void)host.emit_to(home_label, "ui-settings", nullptr);
  } else if (menu_id == "deploy") {
    (void)host.emit_to(home_label, "ui-deploy", nullptr);
  } else if (menu_id == "toggle_avatar") {
    (void)host.emit_all("ui-toggle-avatar", nullptr);
  } else if (menu_id == "reload") {
    // One window failing to reload must not keep the others stale.
    for (const auto& label : host.window_labels()) (void)host.eval_script(label, "location.reload()");
  } else if (menu_id == "quit") {
    (void)host.emit_all("app-quitting", nullptr);
    // The pages get a moment to save their state; the main loop keeps running meanwhile.
    host.run_after(kQuitDelay, [&host] { host.request_exit(0); });
  }
}

}  // namespace wispkins
