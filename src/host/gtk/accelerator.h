#pragma once
// Accelerator texts ("CommandOrControl+Backquote") parsed into X11 modifier bits and a key symbol.
// No display is needed here, so the parser can be checked on its own.
#include <string>
#include <string_view>

#include "base/result.h"

namespace wispkins::gtk {

enum Modifier : unsigned {
  kControl = 1u << 0,
  kAlt = 1u << 1,
  kShift = 1u << 2,
  kSuper = 1u << 3,
};

struct Shortcut {
  unsigned modifiers = 0;  // Modifier bits
  unsigned long keysym = 0;
  std::string key;  // canonical key name

  // The canonical text: modifiers in the fixed order Control, Alt, Shift, Super, then the key.
  std::string canonical() const;
  bool operator==(const Shortcut&) const = default;
};

// Modifier and key names are matched without regard to case. "CommandOrControl" (and its short forms) is
// Control here; "Super", "Meta" and "Command" are the Super key.
Result<Shortcut> parse_accelerator(std::string_view text);

}  // namespace wispkins::gtk
