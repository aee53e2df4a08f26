#include "host/gtk/accelerator.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

namespace wispkins::gtk {
namespace {

struct Parsed {
  const char* text;
  unsigned modifiers;
  unsigned long keysym;
  const char* canonical;
};

TEST(ShortcutParse, AcceptsModifiersAndKeysInTheirSpellings) {
  const Parsed cases[] = {
      {"CommandOrControl+Backquote", kControl, XK_grave, "Control+Backquote"},
      {"CmdOrCtrl+`", kControl, XK_grave, "Control+Backquote"},
      {"ctrl+shift+a", kControl | kShift, XK_a, "Control+Shift+A"},
      {"Shift+Control+KeyZ", kControl | kShift, XK_z, "Control+Shift+Z"},
      {"Alt+F12", kAlt, XK_F12, "Alt+F12"},
      {"Option+F1", kAlt, XK_F1, "Alt+F1"},
      {"Super+Space", kSuper, XK_space, "Super+Space"},
      {"Command+Digit7", kSuper, XK_7, "Super+7"},
      {"Meta+Alt+Shift+Control+0", kControl | kAlt | kShift | kSuper, XK_0, "Control+Alt+Shift+Super+0"},
      {"F24", 0, XK_F24, "F24"},
      {"Control+PageDown", kControl, XK_Next, "Control+PageDown"},
      {"Control+ArrowUp", kControl, XK_Up, "Control+Up"},
      {"Control+Esc", kControl, XK_Escape, "Control+Escape"},
      {"Control+Plus", kControl, XK_plus, "Control+Plus"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_accelerator(c.text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(parsed->modifiers, c.modifiers);
    EXPECT_EQ(parsed->keysym, c.keysym);
    EXPECT_EQ(parsed->canonical(), c.canonical);
    // The canonical text is what register and unregister receive: it must parse to the same shortcut.
    EXPECT_EQ(parse_accelerator(parsed->canonical()), parsed);
  }
}

TEST(ShortcutParse, RefusesTextsWithoutExactlyOneKnownKey) {
  const char* cases[] = {"",          "Control+",        "Control+Shift", "+A",         "Control++A",
                         "Control+Foo", "A+B",           "F25",           "F0",         "Shift+Control+Keyboard",
                         "A+Control", "Hyper+A",         "CommandOrControl+Back quote"};
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    const auto parsed = parse_accelerator(text);
    EXPECT_FALSE(parsed.has_value());
    if (!parsed) {
      EXPECT_FALSE(parsed.error().empty());
    }
  }
}

}  // namespace
}  // namespace wispkins::gtk
