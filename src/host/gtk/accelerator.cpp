/*
 * Maps the accelerator language's keys to X key symbols: letters, digits and function keys by
 * offset from the first symbol of their run, named keys by a table search. The shared parser
 * receives this mapping as a function, together with Control as the platform's command modifier,
 * so the parsing itself stays out of here.
 */
#include "host/gtk/accelerator.h"

#include <X11/keysym.h>

#include <array>

namespace wispkins::gtk {
namespace {

struct NamedKeysym {
  std::string_view name;
  uint32_t keysym;
};

// Names are matched exactly, including case; a named key without a row here makes x_key fail.
constexpr std::array kNamedKeys = {
    NamedKeysym{"Backquote", XK_grave},
    NamedKeysym{"Space", XK_space},
    NamedKeysym{"Minus", XK_minus},
    NamedKeysym{"Equal", XK_equal},
    NamedKeysym{"Plus", XK_plus},
    NamedKeysym{"BracketLeft", XK_bracketleft},
    NamedKeysym{"BracketRight", XK_bracketright},
    NamedKeysym{"Backslash", XK_backslash},
    NamedKeysym{"Semicolon", XK_semicolon},
    NamedKeysym{"Quote", XK_apostrophe},
    NamedKeysym{"Comma", XK_comma},
    NamedKeysym{"Period", XK_period},
    NamedKeysym{"Slash", XK_slash},
    NamedKeysym{"Enter", XK_Return},
    NamedKeysym{"Tab", XK_Tab},
    NamedKeysym{"Escape", XK_Escape},
    NamedKeysym{"Backspace", XK_BackSpace},
    NamedKeysym{"Delete", XK_Delete},
    NamedKeysym{"Insert", XK_Insert},
    NamedKeysym{"Home", XK_Home},
    NamedKeysym{"End", XK_End},
    NamedKeysym{"PageUp", XK_Prior},
    NamedKeysym{"PageDown", XK_Next},
    NamedKeysym{"Up", XK_Up},
    NamedKeysym{"Down", XK_Down},
    NamedKeysym{"Left", XK_Left},
    NamedKeysym{"Right", XK_Right},
    NamedKeysym{"PrintScreen", XK_Print},
};

}  // namespace

Result<PlatformKey> x_key(const AcceleratorKey& key) {
  using Kind = AcceleratorKey::Kind;
  switch (key.kind) {
    case Kind::Letter:
      // Letters count from zero and use the lower-case symbols, so number 2 gives XK_c.
      return PlatformKey{static_cast<uint32_t>(XK_a + key.number)};
    case Kind::Digit:
      return PlatformKey{static_cast<uint32_t>(XK_0 + key.number)};
    case Kind::Function:
      // Function keys count from one, unlike letters and digits: number 5 gives XK_F1 + 4, which
      // is XK_F5.
      return PlatformKey{static_cast<uint32_t>(XK_F1 + (key.number - 1))};
    case Kind::Named:
      break;
  }
  for (const auto& named : kNamedKeys) {
    if (named.name == key.name) return PlatformKey{named.keysym};
  }
  return fail("no key symbol for " + key.name);
}

Result<Accelerator> parse_x_accelerator(std::string_view text) {
  return parse_accelerator(text, AcceleratorPlatform{kModifierControl, x_key});
}

}  // namespace wispkins::gtk
