/*
 * Turns accelerator text into the modifier bits and key number a platform registers, and writes a
 * parsed combination back as one canonical text. parse_accelerator splits the text at "+", tries
 * each part as a modifier and then through key_by_name, and asks the platform about the key only
 * once the whole text has been read. The tables are constant and no state is kept between calls;
 * the first failure ends the parse with an error text.
 */
#include "host/common/accelerator.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <vector>

namespace wispkins {
namespace {

// Bit 31 is clear of the public modifier bits 0 to 3. It must be replaced before a result leaves
// parse_accelerator, since canonical() would silently drop it.
constexpr unsigned kPrimary = 1u << 31;  // stands for CommandOrControl until the platform says which

std::string lower(std::string_view text) {
  std::string out(text);
  // Taking unsigned char matters: std::tolower is undefined for negative values, which bytes
  // outside ASCII can be where char is signed.
  std::ranges::transform(out, out.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

struct ModifierName {
  std::string_view name;
  unsigned bit;
};

// Spellings here must be lower case, because the parser lowers a part before it compares.
constexpr std::array kModifiers = {
    ModifierName{"commandorcontrol", kPrimary}, ModifierName{"cmdorctrl", kPrimary},
    ModifierName{"commandorctrl", kPrimary},    ModifierName{"cmdorcontrol", kPrimary},
    ModifierName{"control", kModifierControl},  ModifierName{"ctrl", kModifierControl},
    ModifierName{"alt", kModifierAlt},          ModifierName{"option", kModifierAlt},
    ModifierName{"shift", kModifierShift},      ModifierName{"super", kModifierSuper},
    ModifierName{"meta", kModifierSuper},       ModifierName{"command", kModifierSuper},
    ModifierName{"cmd", kModifierSuper},
};

struct KeyName {
  std::string_view canonical;
  // Unused places hold an empty string, which key_by_name skips.
  std::array<std::string_view, 2> aliases;
};

// Keys named by word; letters, digits and function keys follow the rules in key_by_name.
constexpr std::array kNamedKeys = {
    KeyName{"Backquote", {"`", ""}},    KeyName{"Space", {" ", ""}},
    KeyName{"Minus", {"-", ""}},        KeyName{"Equal", {"=", ""}},
    KeyName{"Plus", {"", ""}},          KeyName{"BracketLeft", {"[", ""}},
    KeyName{"BracketRight", {"]", ""}}, KeyName{"Backslash", {"\\", ""}},
    KeyName{"Semicolon", {";", ""}},    KeyName{"Quote", {"'", ""}},
    KeyName{"Comma", {",", ""}},        KeyName{"Period", {".", ""}},
    KeyName{"Slash", {"/", ""}},        KeyName{"Enter", {"Return", ""}},
    KeyName{"Tab", {"", ""}},           KeyName{"Escape", {"Esc", ""}},
    KeyName{"Backspace", {"", ""}},     KeyName{"Delete", {"Del", ""}},
    KeyName{"Insert", {"Help", ""}},  // a Mac keyboard's name for the key in Insert's place
    KeyName{"Home", {"", ""}},          KeyName{"End", {"", ""}},
    KeyName{"PageUp", {"", ""}},        KeyName{"PageDown", {"", ""}},
    KeyName{"Up", {"ArrowUp", ""}},     KeyName{"Down", {"ArrowDown", ""}},
    KeyName{"Left", {"ArrowLeft", ""}}, KeyName{"Right", {"ArrowRight", ""}},
    KeyName{"PrintScreen", {"", ""}},
};

// Derived from kNamedKeys at compile time, so the two lists cannot drift apart.
constexpr auto kNamedKeyNames = [] {
  std::array<std::string_view, kNamedKeys.size()> names{};
  for (std::size_t i = 0; i < kNamedKeys.size(); ++i) names[i] = kNamedKeys[i].canonical;
  return names;
}();

std::optional<AcceleratorKey> key_by_name(std::string_view text) {
  using Kind = AcceleratorKey::Kind;
  const std::string name = lower(text);
  for (const auto& key : kNamedKeys) {
    if (name == lower(key.canonical) || std::ranges::any_of(key.aliases, [&](std::string_view a) {
          return !a.empty() && name == lower(a);
        })) {
      return AcceleratorKey{Kind::Named, 0, std::string(key.canonical)};
    }
  }
  // "A" or "KeyA"; "7" or "Digit7"; "F1" to "F24".
  std::string_view rest = name;
  // "keya" shrinks to "a"; the length test leaves "key" and "keyab" whole, so they fail below.
  if (rest.size() == 4 && rest.starts_with("key")) rest.remove_prefix(3);
  if (rest.size() == 1 && rest[0] >= 'a' && rest[0] <= 'z') {
    return AcceleratorKey{Kind::Letter, rest[0] - 'a',
                          std::string(1, static_cast<char>(rest[0] - 'a' + 'A'))};
  }
  // Starts again from the full name: with "key" already stripped, "key7" would pass as the digit
  // 7.
  rest = name;
  if (rest.size() == 6 && rest.starts_with("digit")) rest.remove_prefix(5);
  if (rest.size() == 1 && rest[0] >= '0' && rest[0] <= '9') {
    return AcceleratorKey{Kind::Digit, rest[0] - '0', std::string(1, rest[0])};
  }
  // At most two digits reach std::stoi, so it cannot throw. "f05" becomes F5, while "f0" and "f25"
  // end as unknown keys.
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f' &&
      std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    const int n = std::stoi(name.substr(1));
    if (n >= 1 && n <= 24) return AcceleratorKey{Kind::Function, n, "F" + std::to_string(n)};
  }
  return std::nullopt;
}

}  // namespace

// The key comes last because parse_accelerator refuses a modifier after it.
std::string Accelerator::canonical() const {
  std::string out;
  if (modifiers & kModifierControl) out += "Control+";
  if (modifiers & kModifierAlt) out += "Alt+";
  if (modifiers & kModifierShift) out += "Shift+";
  if (modifiers & kModifierSuper) out += "Super+";
  return out + key;
}

Result<Accelerator> parse_accelerator(std::string_view text, const AcceleratorPlatform& platform) {
  if (text.empty()) return fail("empty accelerator");
  const std::string whole(text);
  std::vector<std::string_view> parts;
  // "Ctrl++" splits into "Ctrl" and two empty parts and is refused below, so the plus key has to
  // be written "Plus".
  for (std::size_t start = 0;;) {
    const std::size_t plus = text.find('+', start);
    parts.push_back(
        text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  unsigned modifiers = 0;
  std::optional<AcceleratorKey> key;
  for (const std::string_view part : parts) {
    if (part.empty()) return fail("accelerator " + whole + " has an empty part");
    const auto modifier = std::ranges::find(kModifiers, lower(part), &ModifierName::name);
    if (modifier != kModifiers.end()) {
      if (key) return fail("accelerator " + whole + " has a modifier after its key");
      // Repeating a modifier is harmless: "Ctrl+Control+A" sets the same bit twice.
      modifiers |= modifier->bit;
      continue;
    }
    if (key) return fail("accelerator " + whole + " names more than one key");
    key = key_by_name(part);
    if (!key) return fail("unknown key " + std::string(part) + " in accelerator " + whole);
  }
  if (!key) return fail("accelerator " + whole + " names no key");
  if (!platform.key) return fail("no keys on this platform");
  const auto found = platform.key(*key);
  if (!found) return fail(found.error() + " in accelerator " + whole);

  Accelerator result;
  // With Control as primary, "CmdOrCtrl+Shift+A" goes from bit 31 plus 4 to 1 plus 4, which is 5.
  if (modifiers & kPrimary) modifiers = (modifiers & ~kPrimary) | platform.primary;
  // If the platform types Plus as Shift and Equal, "Ctrl+Plus" gets modifiers 5 and key "Equal",
  // so its canonical text is "Control+Shift+Equal".
  result.modifiers = modifiers | found->implied_modifiers;
  result.key = found->pressed_key.empty() ? key->name : std::string(found->pressed_key);
  result.code = found->code;
  return result;
}

// The span views a constant with static lifetime, so callers may keep it.
std::span<const std::string_view> named_accelerator_keys() {
  return kNamedKeyNames;
}

}  // namespace wispkins
