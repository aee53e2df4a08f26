#pragma once
// System-wide shortcuts through the Carbon hot-key service: no Accessibility permission is needed and the
// key press is consumed. Main thread only.
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "host/host.h"
#include "host/macos/key_codes.h"

namespace wispkins::macos {

class GlobalHotkeys {
 public:
  GlobalHotkeys() = default;
  ~GlobalHotkeys();
  GlobalHotkeys(const GlobalHotkeys&) = delete;
  GlobalHotkeys& operator=(const GlobalHotkeys&) = delete;

  Status add(const KeyCombo& combo, std::function<void(ShortcutState)> handler);
  Status remove(const KeyCombo& combo);

  // Called by the Carbon event handler with a hot key's number and whether it went down.
  void on_event(uint32_t id, bool pressed);

 private:
  struct Entry {
    uint32_t id = 0;
    void* ref = nullptr;  // EventHotKeyRef
    std::function<void(ShortcutState)> handler;
  };
  Status install_handler();

  std::map<std::string, Entry> entries_;  // by canonical text
  void* handler_ref_ = nullptr;           // EventHandlerRef
  uint32_t next_id_ = 1;
};

}  // namespace wispkins::macos
