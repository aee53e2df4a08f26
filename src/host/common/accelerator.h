#pragma once
// The accelerator language pages write ("CommandOrControl+Shift+KeyH"): modifier names, then one key name,
// joined by "+", names matched without regard to case. Parsed here once for every platform; a platform
// gives only what "CommandOrControl" means there and its table of keys.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace wispkins {

// The modifiers of a parsed accelerator. "Control"/"Ctrl", "Alt"/"Option", "Shift", and "Super" for the
// system key, also written "Meta", "Command" or "Cmd": Command on a Mac keyboard, the Super (logo) key on
// others.
inline constexpr unsigned kModifierControl = 1u << 0;
inline constexpr unsigned kModifierAlt = 1u << 1;
inline constexpr unsigned kModifierShift = 1u << 2;
inline constexpr unsigned kModifierSuper = 1u << 3;

// One key as the language names it.
struct AcceleratorKey {
  enum class Kind { Named, Letter, Digit, Function };
  Kind kind = Kind::Named;
  int number = 0;    // letters 0 (A) to 25 (Z), digits 0 to 9, function keys 1 to 24; 0 for a named key
  std::string name;  // canonical name: "Backquote", "A", "7", "F12"
};

// A key as a platform registers it.
struct PlatformKey {
  constexpr PlatformKey() = default;
  constexpr explicit PlatformKey(uint32_t key_code, unsigned implied = 0, std::string_view pressed = {})
      : code(key_code), implied_modifiers(implied), pressed_key(pressed) {}

  uint32_t code = 0;               // the platform's number for the key
  unsigned implied_modifiers = 0;  // modifiers this key is typed with there ("Plus" is Shift and Equal)
  std::string_view pressed_key;    // canonical name of the key that is pressed, when it is another one
};

struct AcceleratorPlatform {
  unsigned primary = kModifierControl;  // what "CommandOrControl" and its short forms name
  // The platform's key for a key of the language, or why it has none.
  Result<PlatformKey> (*key)(const AcceleratorKey& key) = nullptr;
};

struct Accelerator {
  unsigned modifiers = 0;  // kModifier* bits, the key's implied ones included
  std::string key;         // canonical name of the key pressed
  uint32_t code = 0;       // the platform's number for it

  // The one text of this combination, which parses back to it on the same platform: the modifiers that
  // are set in the order Control, Alt, Shift, Super, then the key ("Control+Shift+A", "Super+Backquote").
  // CommandOrControl is resolved and platform-only spellings (Command, Option) are not used, so the text
  // names the same keys on every platform.
  std::string canonical() const;
  bool operator==(const Accelerator&) const = default;
};

Result<Accelerator> parse_accelerator(std::string_view text, const AcceleratorPlatform& platform);

// The canonical names of the keys the language names by word (letters, digits and F1 to F24 aside), so a
// platform's table can be checked against every one of them.
std::span<const std::string_view> named_accelerator_keys();

}  // namespace wispkins
