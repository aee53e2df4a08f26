/*
 * Turns accelerator text into what Carbon's hot-key service takes: a virtual key code, Carbon
 * modifier bits and the canonical text. parse_key_combo() hands ansi_key() to the shared parser as
 * its key lookup, then translates the parsed modifiers with carbon_modifiers(). The codes stay
 * ANSI codes all the way; keyboard_key_code() is a separate step for the keyboard at hand, and
 * nothing here calls it.
 */
#include "host/macos/key_codes.h"

#include <array>
#include <cstddef>

namespace wispkins::macos {
namespace {

struct NamedCode {
  std::string_view name;
  uint32_t code;  // kVK_* of the ANSI layout (HIToolbox Events.h)
};

// Codes of the ANSI layout; keyboard_key_code() gives what an ISO board reports for the same place.
constexpr std::array kNamedKeys = {
    NamedCode{"Backquote", 0x32}, NamedCode{"Space", 0x31},       NamedCode{"Minus", 0x1B},
    NamedCode{"Equal", 0x18},     NamedCode{"BracketLeft", 0x21}, NamedCode{"BracketRight", 0x1E},
    NamedCode{"Backslash", 0x2A}, NamedCode{"Semicolon", 0x29},   NamedCode{"Quote", 0x27},
    NamedCode{"Comma", 0x2B},     NamedCode{"Period", 0x2F},      NamedCode{"Slash", 0x2C},
    NamedCode{"Enter", 0x24},     NamedCode{"Tab", 0x30},         NamedCode{"Escape", 0x35},
    NamedCode{"Backspace", 0x33}, NamedCode{"Delete", 0x75},      NamedCode{"Insert", 0x72},
    NamedCode{"Home", 0x73},      NamedCode{"End", 0x77},         NamedCode{"PageUp", 0x74},
    NamedCode{"PageDown", 0x79},  NamedCode{"Up", 0x7E},          NamedCode{"Down", 0x7D},
    NamedCode{"Left", 0x7B},      NamedCode{"Right", 0x7C},
};

// Key codes of the letters A to Z and the digits 0 to 9: the ANSI layout does not number them in order.
constexpr std::array<uint32_t, 26> kLetters = {0x00, 0x0B, 0x08, 0x02, 0x0E, 0x03, 0x05, 0x04, 0x22,
                                               0x26, 0x28, 0x25, 0x2E, 0x2D, 0x1F, 0x23, 0x0C, 0x0F,
                                               0x01, 0x11, 0x20, 0x09, 0x0D, 0x07, 0x10, 0x06};
// Starts at the digit 0, so the digit itself is the index: 1 finds 0x12 at index 1.
constexpr std::array<uint32_t, 10> kDigits = {0x1D, 0x12, 0x13, 0x14, 0x15, 0x17, 0x16, 0x1A, 0x1C, 0x19};
constexpr std::array<uint32_t, 20> kFunctionKeys = {0x7A, 0x78, 0x63, 0x76, 0x60, 0x61, 0x62,
                                                    0x64, 0x65, 0x6D, 0x67, 0x6F, 0x69, 0x6B,
                                                    0x71, 0x6A, 0x40, 0x4F, 0x50, 0x5A};

}  // namespace

// Letters and digits index their tables directly, so key.number must be 0 to 25 for a letter and 0
// to 9 for a digit; the parser's key has to keep to that.
Result<PlatformKey> ansi_key(const AcceleratorKey& key) {
  using Kind = AcceleratorKey::Kind;
  switch (key.kind) {
    case Kind::Letter:
      return PlatformKey{kLetters[static_cast<std::size_t>(key.number)]};
    case Kind::Digit:
      return PlatformKey{kDigits[static_cast<std::size_t>(key.number)]};
    case Kind::Function:
      // Function keys count from 1: number 20 reads index 19 and gives 0x5A, while 21 fails here
      // before the table is read.
      if (key.number > static_cast<int>(kFunctionKeys.size()))
        return fail(key.name + " has no key on a Mac keyboard");
      return PlatformKey{kFunctionKeys[static_cast<std::size_t>(key.number - 1)]};
    case Kind::Named:
      break;
  }
  // "Plus" is Shift and the equals key on the layouts Carbon's codes describe.
  if (key.name == "Plus") return PlatformKey{0x18, kModifierShift, "Equal"};
  for (const auto& named : kNamedKeys) {
    if (named.name == key.name) return PlatformKey{named.code};
  }
  return fail(key.name + " has no key on a Mac keyboard");
}

uint32_t keyboard_key_code(uint32_t ansi_code, bool iso_keyboard) {
  constexpr uint32_t kGrave = 0x32, kSection = 0x0A;
  if (!iso_keyboard) return ansi_code;
  // The swap needs both directions. Mapping only 0x32 to 0x0A would leave two ANSI codes meaning
  // one ISO key.
  if (ansi_code == kGrave) return kSection;
  if (ansi_code == kSection) return kGrave;
  return ansi_code;
}

// Builds the mask bit by bit because the two sets of flags are numbered differently; Control with
// Shift gives 0x1000 | 0x200 = 0x1200. Bits outside these four are dropped.
uint32_t carbon_modifiers(unsigned modifiers) {
  uint32_t bits = 0;
  if (modifiers & kModifierControl) bits |= kCarbonControl;
  if (modifiers & kModifierAlt) bits |= kCarbonOption;
  if (modifiers & kModifierShift) bits |= kCarbonShift;
  if (modifiers & kModifierSuper) bits |= kCarbonCommand;
  return bits;
}

Result<KeyCombo> parse_key_combo(std::string_view text) {
  const auto parsed = parse_accelerator(text, AcceleratorPlatform{kModifierSuper, ansi_key});
  if (!parsed) return fail(parsed.error());
  return KeyCombo{parsed->code, carbon_modifiers(parsed->modifiers), parsed->canonical()};
}

}  // namespace wispkins::macos
