#include "host/macos/key_codes.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <vector>

namespace wispkins::macos {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

struct ModifierName {
  std::string_view name;
  uint32_t bit;
};

constexpr std::array kModifiers = {
    ModifierName{"commandorcontrol", kCarbonCommand}, ModifierName{"cmdorctrl", kCarbonCommand},
    ModifierName{"commandorctrl", kCarbonCommand},    ModifierName{"cmdorcontrol", kCarbonCommand},
    ModifierName{"command", kCarbonCommand},          ModifierName{"cmd", kCarbonCommand},
    ModifierName{"super", kCarbonCommand},            ModifierName{"meta", kCarbonCommand},
    ModifierName{"control", kCarbonControl},          ModifierName{"ctrl", kCarbonControl},
    ModifierName{"alt", kCarbonOption},               ModifierName{"option", kCarbonOption},
    ModifierName{"shift", kCarbonShift},
};

struct KeyName {
  std::string_view canonical;
  uint32_t code;  // kVK_* of the ANSI layout (HIToolbox Events.h)
  std::array<std::string_view, 2> aliases;
};

// On ISO keyboards the key left of "1" may report the section key (kVK_ISO_Section, 10) instead of the grave
// accent key (50); only 50 is registered here, which is the key that carries the backquote on ANSI boards.
constexpr std::array kKeys = {
    KeyName{"Backquote", 0x32, {"`", ""}},
    KeyName{"Space", 0x31, {" ", ""}},
    KeyName{"Minus", 0x1B, {"-", ""}},
    KeyName{"Equal", 0x18, {"=", ""}},
    KeyName{"BracketLeft", 0x21, {"[", ""}},
    KeyName{"BracketRight", 0x1E, {"]", ""}},
    KeyName{"Backslash", 0x2A, {"\\", ""}},
    KeyName{"Semicolon", 0x29, {";", ""}},
    KeyName{"Quote", 0x27, {"'", ""}},
    KeyName{"Comma", 0x2B, {",", ""}},
    KeyName{"Period", 0x2F, {".", ""}},
    KeyName{"Slash", 0x2C, {"/", ""}},
    KeyName{"Enter", 0x24, {"Return", ""}},
    KeyName{"Tab", 0x30, {"", ""}},
    KeyName{"Escape", 0x35, {"Esc", ""}},
    KeyName{"Backspace", 0x33, {"", ""}},
    KeyName{"Delete", 0x75, {"Del", ""}},
    KeyName{"Insert", 0x72, {"Help", ""}},
    KeyName{"Home", 0x73, {"", ""}},
    KeyName{"End", 0x77, {"", ""}},
    KeyName{"PageUp", 0x74, {"", ""}},
    KeyName{"PageDown", 0x79, {"", ""}},
    KeyName{"Up", 0x7E, {"ArrowUp", ""}},
    KeyName{"Down", 0x7D, {"ArrowDown", ""}},
    KeyName{"Left", 0x7B, {"ArrowLeft", ""}},
    KeyName{"Right", 0x7C, {"ArrowRight", ""}},
};

// Key codes of the letters A to Z and the digits 0 to 9: the ANSI layout does not number them in order.
constexpr std::array<uint32_t, 26> kLetters = {0x00, 0x0B, 0x08, 0x02, 0x0E, 0x03, 0x05, 0x04, 0x22,
                                               0x26, 0x28, 0x25, 0x2E, 0x2D, 0x1F, 0x23, 0x0C, 0x0F,
                                               0x01, 0x11, 0x20, 0x09, 0x0D, 0x07, 0x10, 0x06};
constexpr std::array<uint32_t, 10> kDigits = {0x1D, 0x12, 0x13, 0x14, 0x15, 0x17, 0x16, 0x1A, 0x1C, 0x19};
constexpr std::array<uint32_t, 20> kFunctionKeys = {0x7A, 0x78, 0x63, 0x76, 0x60, 0x61, 0x62, 0x64, 0x65, 0x6D,
                                                    0x67, 0x6F, 0x69, 0x6B, 0x71, 0x6A, 0x40, 0x4F, 0x50, 0x5A};

struct Key {
  uint32_t code = 0;
  uint32_t implied_modifiers = 0;
  std::string name;
};

Result<Key> key_by_name(std::string_view text) {
  const std::string name = lower(text);
  for (const auto& key : kKeys) {
    if (name == lower(key.canonical) ||
        std::ranges::any_of(key.aliases, [&](std::string_view a) { return !a.empty() && name == lower(a); })) {
      return Key{key.code, 0, std::string(key.canonical)};
    }
  }
  // "Plus" is Shift and the equals key on the layouts Carbon's codes describe.
  if (name == "plus") return Key{0x18, kCarbonShift, "Equal"};
  std::string_view rest = name;
  if (rest.size() == 4 && rest.starts_with("key")) rest.remove_prefix(3);
  if (rest.size() == 1 && rest[0] >= 'a' && rest[0] <= 'z') {
    return Key{kLetters[static_cast<std::size_t>(rest[0] - 'a')], 0, std::string(1, static_cast<char>(rest[0] - 'a' + 'A'))};
  }
  rest = name;
  if (rest.size() == 6 && rest.starts_with("digit")) rest.remove_prefix(5);
  if (rest.size() == 1 && rest[0] >= '0' && rest[0] <= '9') {
    return Key{kDigits[static_cast<std::size_t>(rest[0] - '0')], 0, std::string(1, rest[0])};
  }
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f' &&
      std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    const int n = std::stoi(name.substr(1));
    if (n >= 1 && n <= 20) return Key{kFunctionKeys[static_cast<std::size_t>(n - 1)], 0, "F" + std::to_string(n)};
    if (n <= 24) return fail("F" + std::to_string(n) + " has no key on a Mac keyboard");
  }
  if (name == "printscreen") return fail("PrintScreen has no key on a Mac keyboard");
  return fail("unknown key " + std::string(text));
}

}  // namespace

Result<KeyCombo> parse_key_combo(std::string_view text) {
  if (text.empty()) return fail("empty accelerator");
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t plus = text.find('+', start);
    parts.push_back(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  KeyCombo combo;
  std::string key_name;
  bool have_key = false;
  for (const std::string_view part : parts) {
    if (part.empty()) return fail("accelerator " + std::string(text) + " has an empty part");
    const std::string name = lower(part);
    const auto modifier = std::ranges::find(kModifiers, name, &ModifierName::name);
    if (modifier != kModifiers.end()) {
      if (have_key) return fail("accelerator " + std::string(text) + " has a modifier after its key");
      combo.modifiers |= modifier->bit;
      continue;
    }
    if (have_key) return fail("accelerator " + std::string(text) + " names more than one key");
    const auto key = key_by_name(part);
    if (!key) return fail(key.error() + " in accelerator " + std::string(text));
    combo.key_code = key->code;
    combo.modifiers |= key->implied_modifiers;
    key_name = key->name;
    have_key = true;
  }
  if (!have_key) return fail("accelerator " + std::string(text) + " names no key");
  if (combo.modifiers & kCarbonControl) combo.canonical += "Control+";
  if (combo.modifiers & kCarbonOption) combo.canonical += "Option+";
  if (combo.modifiers & kCarbonShift) combo.canonical += "Shift+";
  if (combo.modifiers & kCarbonCommand) combo.canonical += "Command+";
  combo.canonical += key_name;
  return combo;
}

}  // namespace wispkins::macos
