#pragma once
// The tray icon: a StatusNotifierItem on the session bus (with its menu exported over D-Bus) where a
// StatusNotifierWatcher runs, else an XEmbed status icon for X11 system trays. It follows the watcher's
// coming and going for the whole run.
#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

#include "host/host.h"

namespace wispkins::gtk {

class Tray {
 public:
  // bus may be null (no session bus): then only the XEmbed icon is offered.
  static Result<std::unique_ptr<Tray>> create(const TraySettings& settings, GDBusConnection* bus,
                                              std::function<void(const TrayEvent&)> on_tray,
                                              std::function<void(const std::string& menu_id)> on_menu);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  struct State;  // toolkit objects, tray.cpp

 private:
  explicit Tray(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace wispkins::gtk
