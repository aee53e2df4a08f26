// What the desktop portal is told: the trigger text of an accelerator, and when the portal is used at all.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "host/gtk/accelerator.h"
#include "host/gtk/portal_shortcuts.h"

namespace wispkins::gtk {
namespace {

// The trigger lists modifiers as CTRL, ALT, SHIFT, LOGO however they were typed:
// Meta+Alt+Shift+Control+0 becomes CTRL+ALT+SHIFT+LOGO+0. Letters come out in lower case, so KeyH
// and h both give h.
TEST(PortalTrigger, ModifiersInOneOrderThenTheKeySymbolName) {
  struct Case {
    const char* accelerator;
    const char* trigger;
  };
  const Case cases[] = {
      {"CommandOrControl+Backquote", "CTRL+grave"},
      {"Alt+Shift+KeyH", "ALT+SHIFT+h"},
      {"Shift+Alt+h", "ALT+SHIFT+h"},
      {"Super+F12", "LOGO+F12"},
      {"Meta+Alt+Shift+Control+0", "CTRL+ALT+SHIFT+LOGO+0"},
      {"F5", "F5"},
      {"Control+Space", "CTRL+space"},
      {"Control+PageDown", "CTRL+Next"},
      {"Control+Enter", "CTRL+Return"},
      {"Control+Backspace", "CTRL+BackSpace"},
      {"Control+ArrowLeft", "CTRL+Left"},
      {"Control+Plus", "CTRL+plus"},
      {"Alt+BracketLeft", "ALT+bracketleft"},
      {"Alt+Quote", "ALT+apostrophe"},
      {"Control+PrintScreen", "CTRL+Print"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accelerator);
    const auto parsed = parse_x_accelerator(c.accelerator);
    // Parsing must succeed before the trigger is asked for, since both results are dereferenced
    // below.
    ASSERT_TRUE(parsed) << parsed.error();
    const auto trigger = portal_trigger(*parsed);
    ASSERT_TRUE(trigger) << trigger.error();
    EXPECT_EQ(*trigger, c.trigger);
  }
}

// Runs the named keys plus 26 letters, 10 digits and 24 function keys through the same two steps
// as above, so a key added to the named list without a portal name fails here.
TEST(PortalTrigger, EveryKeyOfTheLanguageHasANameThePortalTakes) {
  std::vector<std::string> keys;
  for (std::string_view name : named_accelerator_keys()) keys.emplace_back(name);
  for (char c = 'A'; c <= 'Z'; ++c) keys.emplace_back(1, c);
  for (char c = '0'; c <= '9'; ++c) keys.emplace_back(1, c);
  for (int f = 1; f <= 24; ++f) keys.push_back("F" + std::to_string(f));
  for (const auto& key : keys) {
    SCOPED_TRACE(key);
    const auto parsed = parse_x_accelerator("Control+" + key);
    ASSERT_TRUE(parsed) << parsed.error();
    const auto trigger = portal_trigger(*parsed);
    ASSERT_TRUE(trigger) << trigger.error();
    ASSERT_TRUE(trigger->starts_with("CTRL+")) << *trigger;
    // Cuts off the five characters of "CTRL+", so "CTRL+grave" leaves "grave".
    const std::string name = trigger->substr(5);
    ASSERT_FALSE(name.empty());
    // The trigger language's key names are letters, digits and underscores only.
    for (char c : name) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '_') << name;
  }
}

// A non-empty display name is enough by itself. Without one, only the session type "wayland"
// selects the portal.
TEST(PortalTrigger, WaylandSessionsUseThePortal) {
  struct Case {
    const char* wayland_display;
    const char* session_type;
    bool portal;
  };
  // An empty display name counts as unset: with "x11" it gives false, and with "wayland" the type
  // alone gives true.
  const Case cases[] = {
      {"wayland-0", "wayland", true},
      {"wayland-0", nullptr, true},  // a compositor to talk to, whatever the session says of itself
      {nullptr, "wayland", true},
      {"", "wayland", true},
      {nullptr, "x11", false},
      {"", "x11", false},
      {nullptr, "tty", false},
      {nullptr, nullptr, false},
  };
  for (const Case& c : cases) {
    // Null pointers are printed as "-", because streaming a null C string is not allowed.
    EXPECT_EQ(wayland_session(c.wayland_display, c.session_type), c.portal)
        << (c.wayland_display ? c.wayland_display : "-") << " " << (c.session_type ? c.session_type : "-");
  }
}

}  // namespace
}  // namespace wispkins::gtk
