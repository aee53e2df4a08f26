#pragma once
// Accelerators on macOS: the language's keys as virtual key codes of the ANSI keyboard layout, the modifiers
// as Carbon's bits for the hot-key service, and "CommandOrControl" as Command. Plain C++, so it is checked
// anywhere.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "host/common/accelerator.h"

namespace wispkins::macos {

// Carbon's modifier bits (Events.h: cmdKey, shiftKey, optionKey, controlKey).
inline constexpr uint32_t kCarbonCommand = 1u << 8;
inline constexpr uint32_t kCarbonShift = 1u << 9;
inline constexpr uint32_t kCarbonOption = 1u << 11;
inline constexpr uint32_t kCarbonControl = 1u << 12;

struct KeyCombo {
  uint32_t key_code = 0;   // virtual key code (kVK_*)
  uint32_t modifiers = 0;  // Carbon modifier bits
  std::string canonical;   // the accelerator's canonical text

  bool operator==(const KeyCombo&) const = default;
};

// The virtual key code of a key of the language, or why a Mac keyboard has none.
Result<PlatformKey> ansi_key(const AcceleratorKey& key);

// The Carbon bits of the language's modifiers ("Super" is Command, "Alt" is Option).
uint32_t carbon_modifiers(unsigned modifiers);

Result<KeyCombo> parse_key_combo(std::string_view text);

// The code the keyboard reports for a key given by its ANSI code: ISO boards swap the key left of "1"
// (kVK_ISO_Section, 10) and the key beside the left Shift (kVK_ANSI_Grave, 50), so "Backquote" is 10 there.
uint32_t keyboard_key_code(uint32_t ansi_code, bool iso_keyboard);

}  // namespace wispkins::macos
