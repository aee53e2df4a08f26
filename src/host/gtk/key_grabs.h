#pragma once
// Global shortcuts as passive key grabs on the X root window. Main thread only.
#include <functional>
#include <map>
#include <string>

#include "base/result.h"
#include "host/gtk/accelerator.h"
#include "host/host.h"

namespace wispkins::gtk {

class KeyGrabs {
 public:
  KeyGrabs();
  ~KeyGrabs();
  KeyGrabs(const KeyGrabs&) = delete;
  KeyGrabs& operator=(const KeyGrabs&) = delete;

  // `shortcut.code` is the key symbol (parse_x_accelerator).
  Status add(const Accelerator& shortcut, std::function<void(ShortcutState)> handler);
  Status remove(const Accelerator& shortcut);

  // Called by the event filter with a raw X key event; true when it was one of ours.
  bool on_key(bool press, unsigned keycode, unsigned state);

 private:
  struct Entry {
    unsigned keycode = 0;
    unsigned mask = 0;  // X modifier mask
    std::function<void(ShortcutState)> handler;
    bool pressed = false;  // auto-repeat sends more presses before the release
  };
  bool grab(unsigned keycode, unsigned mask, bool on);

  std::map<std::string, Entry> entries_;  // by canonical text
  bool filter_installed_ = false;
};

}  // namespace wispkins::gtk
