// The X11 key table and modifier meaning behind accelerators (the grammar is tested in tests/unit).
#include "host/gtk/accelerator.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

namespace wispkins::gtk {
namespace {

// Short names keep the case rows readable; they are bit masks, so a row joins them with |.
constexpr unsigned C = kModifierControl, A = kModifierAlt, S = kModifierShift, M = kModifierSuper;

// Each text is parsed, compared with the expected modifiers and key symbol, then written out in
// canonical form and parsed again.
TEST(XAccelerator, CommandOrControlIsControlAndKeysAreTheirKeySymbols) {
  struct Case {
    const char* text;
    unsigned modifiers;
    unsigned long keysym;
    const char* canonical;
  };
  // Aliases and modifier order vary on the left, while the canonical form has one order:
  // Meta+Alt+Shift+Control+0 comes back as Control+Alt+Shift+Super+0. Letters expect the
  // lower-case symbol even with Shift, which is carried by the modifiers alone.
  const Case cases[] = {
      {"CommandOrControl+Backquote", C, XK_grave, "Control+Backquote"},
      {"CmdOrCtrl+`", C, XK_grave, "Control+Backquote"},
      {"ctrl+shift+a", C | S, XK_a, "Control+Shift+A"},
      {"Shift+Control+KeyZ", C | S, XK_z, "Control+Shift+Z"},
      {"Alt+F12", A, XK_F12, "Alt+F12"},
      {"Option+F1", A, XK_F1, "Alt+F1"},
      {"Super+Space", M, XK_space, "Super+Space"},
      {"Command+Digit7", M, XK_7, "Super+7"},
      {"Meta+Alt+Shift+Control+0", C | A | S | M, XK_0, "Control+Alt+Shift+Super+0"},
      {"F24", 0, XK_F24, "F24"},
      {"Control+PageDown", C, XK_Next, "Control+PageDown"},
      {"Control+ArrowUp", C, XK_Up, "Control+Up"},
      {"Control+Esc", C, XK_Escape, "Control+Escape"},
      {"Control+Plus", C, XK_plus, "Control+Plus"},  // X finds the key of the symbol on the user's layout
      {"Control+PrintScreen", C, XK_Print, "Control+PrintScreen"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_x_accelerator(c.text);
    // Stops the test here, since the lines below dereference the result.
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->modifiers, c.modifiers);
    EXPECT_EQ(parsed->code, c.keysym);
    EXPECT_EQ(parsed->canonical(), c.canonical);
    // The canonical text must parse to an equal value, so a stored canonical accelerator keeps its
    // meaning.
    EXPECT_EQ(parse_x_accelerator(parsed->canonical()), parsed);
  }
  EXPECT_FALSE(parse_x_accelerator("Control+NoSuchKey"));
}

// The expected symbols are written out by hand here, so a wrong entry in the table under test
// cannot confirm itself.
TEST(XAccelerator, EveryKeyOfTheLanguageHasItsOwnKeySymbol) {
  using Kind = AcceleratorKey::Kind;
  const std::pair<std::string_view, unsigned long> named[] = {
      {"Backquote", XK_grave},
      {"Space", XK_space},
      {"Minus", XK_minus},
      {"Equal", XK_equal},
      {"Plus", XK_plus},
      {"BracketLeft", XK_bracketleft},
      {"BracketRight", XK_bracketright},
      {"Backslash", XK_backslash},
      {"Semicolon", XK_semicolon},
      {"Quote", XK_apostrophe},
      {"Comma", XK_comma},
      {"Period", XK_period},
      {"Slash", XK_slash},
      {"Enter", XK_Return},
      {"Tab", XK_Tab},
      {"Escape", XK_Escape},
      {"Backspace", XK_BackSpace},
      {"Delete", XK_Delete},
      {"Insert", XK_Insert},
      {"Home", XK_Home},
      {"End", XK_End},
      {"PageUp", XK_Prior},
      {"PageDown", XK_Next},
      {"Up", XK_Up},
      {"Down", XK_Down},
      {"Left", XK_Left},
      {"Right", XK_Right},
      {"PrintScreen", XK_Print},
  };
  const auto names = named_accelerator_keys();
  // A key name added to the language fails here until it gets a row above.
  ASSERT_EQ(names.size(), std::size(named));
  for (const auto& [name, keysym] : named) {
    // Named keys are looked up by the string and leave the number at 0; letters, digits and
    // function keys below use the number and leave the string empty.
    const auto key = x_key({Kind::Named, 0, std::string(name)});
    ASSERT_TRUE(key) << name;
    EXPECT_EQ(key->code, keysym) << name;
    // Even Plus implies no Shift, because its own symbol is asked for.
    EXPECT_EQ(key->implied_modifiers, 0u) << name;
  }
  // The key symbols of a to z are consecutive, so index 25 must give XK_a + 25, which is XK_z.
  for (int i = 0; i < 26; ++i) EXPECT_EQ(x_key({Kind::Letter, i, ""})->code, XK_a + static_cast<unsigned>(i));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(x_key({Kind::Digit, i, ""})->code, XK_0 + static_cast<unsigned>(i));
  // Function keys count from 1, hence the i - 1: F24 is XK_F1 + 23.
  for (int i = 1; i <= 24; ++i)
    EXPECT_EQ(x_key({Kind::Function, i, ""})->code, XK_F1 + static_cast<unsigned>(i - 1));
}

}  // namespace
}  // namespace wispkins::gtk
