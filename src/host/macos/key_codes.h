#pragma once
// Accelerator texts ("CommandOrControl+Backquote") turned into what the Carbon hot-key service takes: a
// virtual key code of the ANSI keyboard layout and Carbon modifier bits. Plain C++, so it is checked anywhere.
#include <cstdint>
#include <string>
#include <string_view>

#include "host/host.h"

namespace wispkins::macos {

// Carbon's modifier bits (Events.h: cmdKey, shiftKey, optionKey, controlKey).
inline constexpr uint32_t kCarbonCommand = 1u << 8;
inline constexpr uint32_t kCarbonShift = 1u << 9;
inline constexpr uint32_t kCarbonOption = 1u << 11;
inline constexpr uint32_t kCarbonControl = 1u << 12;

struct KeyCombo {
  uint32_t key_code = 0;   // virtual key code (kVK_*)
  uint32_t modifiers = 0;  // Carbon modifier bits
  std::string canonical;   // modifiers in the order Control, Option, Shift, Command, then the key

  bool operator==(const KeyCombo&) const = default;
};

// Names are matched without regard to case. "CommandOrControl" (and its short forms), "Command", "Cmd",
// "Super" and "Meta" are the Command key; "Control"/"Ctrl" is Control; "Alt"/"Option" is Option.
Result<KeyCombo> parse_key_combo(std::string_view text);

}  // namespace wispkins::macos
