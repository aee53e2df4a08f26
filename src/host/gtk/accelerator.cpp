#include "host/gtk/accelerator.h"

#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <vector>

namespace wispkins::gtk {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

struct ModifierName {
  std::string_view name;
  unsigned bit;
};

constexpr std::array kModifiers = {
    ModifierName{"commandorcontrol", kControl}, ModifierName{"cmdorctrl", kControl},
    ModifierName{"commandorctrl", kControl},    ModifierName{"cmdorcontrol", kControl},
    ModifierName{"control", kControl},          ModifierName{"ctrl", kControl},
    ModifierName{"alt", kAlt},                  ModifierName{"option", kAlt},
    ModifierName{"shift", kShift},              ModifierName{"super", kSuper},
    ModifierName{"meta", kSuper},               ModifierName{"command", kSuper},
    ModifierName{"cmd", kSuper},
};

struct KeyName {
  std::string_view canonical;
  unsigned long keysym;
  std::array<std::string_view, 2> aliases;
};

// Named keys; letters, digits and function keys are handled by rule below.
constexpr std::array kKeys = {
    KeyName{"Backquote", XK_grave, {"`", ""}},
    KeyName{"Space", XK_space, {" ", ""}},
    KeyName{"Minus", XK_minus, {"-", ""}},
    KeyName{"Equal", XK_equal, {"=", ""}},
    KeyName{"Plus", XK_plus, {"", ""}},
    KeyName{"BracketLeft", XK_bracketleft, {"[", ""}},
    KeyName{"BracketRight", XK_bracketright, {"]", ""}},
    KeyName{"Backslash", XK_backslash, {"\\", ""}},
    KeyName{"Semicolon", XK_semicolon, {";", ""}},
    KeyName{"Quote", XK_apostrophe, {"'", ""}},
    KeyName{"Comma", XK_comma, {",", ""}},
    KeyName{"Period", XK_period, {".", ""}},
    KeyName{"Slash", XK_slash, {"/", ""}},
    KeyName{"Enter", XK_Return, {"Return", ""}},
    KeyName{"Tab", XK_Tab, {"", ""}},
    KeyName{"Escape", XK_Escape, {"Esc", ""}},
    KeyName{"Backspace", XK_BackSpace, {"", ""}},
    KeyName{"Delete", XK_Delete, {"Del", ""}},
    KeyName{"Insert", XK_Insert, {"", ""}},
    KeyName{"Home", XK_Home, {"", ""}},
    KeyName{"End", XK_End, {"", ""}},
    KeyName{"PageUp", XK_Prior, {"", ""}},
    KeyName{"PageDown", XK_Next, {"", ""}},
    KeyName{"Up", XK_Up, {"ArrowUp", ""}},
    KeyName{"Down", XK_Down, {"ArrowDown", ""}},
    KeyName{"Left", XK_Left, {"ArrowLeft", ""}},
    KeyName{"Right", XK_Right, {"ArrowRight", ""}},
    KeyName{"PrintScreen", XK_Print, {"", ""}},
};

std::optional<Shortcut> key_by_name(std::string_view text) {
  const std::string name = lower(text);
  for (const auto& key : kKeys) {
    if (name == lower(key.canonical) ||
        std::ranges::any_of(key.aliases, [&](std::string_view a) { return !a.empty() && name == lower(a); })) {
      return Shortcut{0, key.keysym, std::string(key.canonical)};
    }
  }
  // "A" or "KeyA"; "7" or "Digit7".
  std::string_view rest = name;
  if (rest.size() == 4 && rest.starts_with("key")) rest.remove_prefix(3);
  if (rest.size() == 1 && rest[0] >= 'a' && rest[0] <= 'z') {
    return Shortcut{0, static_cast<unsigned long>(XK_a + (rest[0] - 'a')),
                    std::string(1, static_cast<char>(rest[0] - 'a' + 'A'))};
  }
  rest = name;
  if (rest.size() == 6 && rest.starts_with("digit")) rest.remove_prefix(5);
  if (rest.size() == 1 && rest[0] >= '0' && rest[0] <= '9') {
    return Shortcut{0, static_cast<unsigned long>(XK_0 + (rest[0] - '0')), std::string(1, rest[0])};
  }
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f' &&
      std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    const int n = std::stoi(name.substr(1));
    if (n >= 1 && n <= 24) {
      return Shortcut{0, static_cast<unsigned long>(XK_F1 + (n - 1)), "F" + std::to_string(n)};
    }
  }
  return std::nullopt;
}

}  // namespace

std::string Shortcut::canonical() const {
  std::string out;
  if (modifiers & kControl) out += "Control+";
  if (modifiers & kAlt) out += "Alt+";
  if (modifiers & kShift) out += "Shift+";
  if (modifiers & kSuper) out += "Super+";
  return out + key;
}

Result<Shortcut> parse_accelerator(std::string_view text) {
  if (text.empty()) return fail("empty accelerator");
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t plus = text.find('+', start);
    parts.push_back(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  Shortcut result;
  bool have_key = false;
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string_view part = parts[i];
    if (part.empty()) return fail("accelerator " + std::string(text) + " has an empty part");
    const std::string name = lower(part);
    const auto modifier = std::ranges::find(kModifiers, name, &ModifierName::name);
    if (modifier != kModifiers.end()) {
      if (have_key) return fail("accelerator " + std::string(text) + " has a modifier after its key");
      result.modifiers |= modifier->bit;
      continue;
    }
    if (have_key) return fail("accelerator " + std::string(text) + " names more than one key");
    const auto key = key_by_name(part);
    if (!key) return fail("unknown key " + std::string(part) + " in accelerator " + std::string(text));
    result.keysym = key->keysym;
    result.key = key->key;
    have_key = true;
  }
  if (!have_key) return fail("accelerator " + std::string(text) + " names no key");
  return result;
}

}  // namespace wispkins::gtk
