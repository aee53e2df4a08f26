// The accelerator language every host parses, on a made-up keyboard: the grammar, the canonical text, and
// what a platform's table and its meaning of "CommandOrControl" change.
#include <gtest/gtest.h>

#include <set>

#include "host/common/accelerator.h"

namespace wispkins {
namespace {

// Codes that show which key the table was asked for; "Plus" is typed as Shift and Equal, and there is no
// PrintScreen, as on a Mac keyboard. Other named keys share one code.
Result<PlatformKey> test_key(const AcceleratorKey& key) {
  using Kind = AcceleratorKey::Kind;
  switch (key.kind) {
    case Kind::Letter:
      return PlatformKey{static_cast<uint32_t>(100 + key.number)};
    case Kind::Digit:
      return PlatformKey{static_cast<uint32_t>(200 + key.number)};
    case Kind::Function:
      return PlatformKey{static_cast<uint32_t>(300 + key.number)};
    case Kind::Named:
      break;
  }
  if (key.name == "Equal") return PlatformKey{7};
  if (key.name == "Plus") return PlatformKey{7, kModifierShift, "Equal"};
  if (key.name == "PrintScreen") return fail("PrintScreen has no key here");
  return PlatformKey{1};
}

constexpr AcceleratorPlatform kControlPrimary{kModifierControl, test_key};
constexpr AcceleratorPlatform kSuperPrimary{kModifierSuper, test_key};

constexpr unsigned C = kModifierControl, A = kModifierAlt, S = kModifierShift, M = kModifierSuper;

TEST(Accelerator, ModifierAndKeySpellingsParseToOneCombinationAndOneText) {
  struct Case {
    const char* text;
    unsigned modifiers;  // with CommandOrControl as Control
    uint32_t code;
    const char* canonical;
  };
  const Case cases[] = {
      {"CommandOrControl+Backquote", C, 1, "Control+Backquote"},
      {"CmdOrCtrl+`", C, 1, "Control+Backquote"},
      {"commandorctrl+backquote", C, 1, "Control+Backquote"},
      {"CmdOrControl+Space", C, 1, "Control+Space"},
      {"ctrl+shift+a", C | S, 100, "Control+Shift+A"},
      {"Shift+Control+KeyZ", C | S, 125, "Control+Shift+Z"},
      {"Alt+F12", A, 312, "Alt+F12"},
      {"Option+F1", A, 301, "Alt+F1"},
      {"Super+Space", M, 1, "Super+Space"},
      {"Command+Digit7", M, 207, "Super+7"},
      {"Cmd+0", M, 200, "Super+0"},
      {"Meta+Alt+Shift+Control+0", C | A | S | M, 200, "Control+Alt+Shift+Super+0"},
      {"Command+Command+M", M, 112, "Super+M"},
      {"F24", 0, 324, "F24"},
      {"f1", 0, 301, "F1"},
      {"Control+PageDown", C, 1, "Control+PageDown"},
      {"Control+ArrowUp", C, 1, "Control+Up"},
      {"Control+Esc", C, 1, "Control+Escape"},
      {"Control+Return", C, 1, "Control+Enter"},
      {"Control+Del", C, 1, "Control+Delete"},
      {"Control+Help", C, 1, "Control+Insert"},
      {"Control+=", C, 7, "Control+Equal"},
      {"Alt+/", A, 1, "Alt+Slash"},
      {"Alt+ ", A, 1, "Alt+Space"},
      // A key the platform types with a modifier: the modifier and the key pressed are in the text.
      {"Control+Plus", C | S, 7, "Control+Shift+Equal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_accelerator(c.text, kControlPrimary);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->modifiers, c.modifiers);
    EXPECT_EQ(parsed->code, c.code);
    EXPECT_EQ(parsed->canonical(), c.canonical);
    // Hosts register and unregister by the canonical text: it parses back to the same combination.
    EXPECT_EQ(parse_accelerator(parsed->canonical(), kControlPrimary), parsed);
  }
}

TEST(Accelerator, CommandOrControlIsThePlatformsPrimaryModifierAndNothingElseMoves) {
  struct Case {
    const char* text;
    const char* on_control;  // CommandOrControl is Control (Linux)
    const char* on_super;    // CommandOrControl is Command (macOS)
  };
  const Case cases[] = {
      {"CommandOrControl+Backquote", "Control+Backquote", "Super+Backquote"},
      {"CmdOrCtrl+Shift+H", "Control+Shift+H", "Shift+Super+H"},
      {"CommandOrControl+Control+A", "Control+A", "Control+Super+A"},
      {"CommandOrControl+Super+A", "Control+Super+A", "Super+A"},
      {"Control+A", "Control+A", "Control+A"},
      {"Command+A", "Super+A", "Super+A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto on_control = parse_accelerator(c.text, kControlPrimary);
    const auto on_super = parse_accelerator(c.text, kSuperPrimary);
    ASSERT_TRUE(on_control && on_super);
    EXPECT_EQ(on_control->canonical(), c.on_control);
    EXPECT_EQ(on_super->canonical(), c.on_super);
  }
}

TEST(Accelerator, TextsWithoutExactlyOneKnownKeyAreRefusedWithTheReason) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "empty accelerator"},
      {"Control+", "accelerator Control+ has an empty part"},
      {"+A", "accelerator +A has an empty part"},
      {"Control++A", "accelerator Control++A has an empty part"},
      {"Control", "accelerator Control names no key"},
      {"CommandOrControl", "accelerator CommandOrControl names no key"},
      {"Control+Shift", "accelerator Control+Shift names no key"},
      {"A+Control", "accelerator A+Control has a modifier after its key"},
      {"A+B", "accelerator A+B names more than one key"},
      {"Control+A+B", "accelerator Control+A+B names more than one key"},
      {"Control+Foo", "unknown key Foo in accelerator Control+Foo"},
      {"Hyper+A", "unknown key Hyper in accelerator Hyper+A"},
      {"F0", "unknown key F0 in accelerator F0"},
      {"F25", "unknown key F25 in accelerator F25"},
      {"KeyAB", "unknown key KeyAB in accelerator KeyAB"},
      {"Digit10", "unknown key Digit10 in accelerator Digit10"},
      {"Shift+Control+Keyboard", "unknown key Keyboard in accelerator Shift+Control+Keyboard"},
      {"CommandOrControl+Back quote", "unknown key Back quote in accelerator CommandOrControl+Back quote"},
      {"CommandOrControl+NoSuchKey", "unknown key NoSuchKey in accelerator CommandOrControl+NoSuchKey"},
      // The grammar knows the key, the platform has none.
      {"Control+PrintScreen", "PrintScreen has no key here in accelerator Control+PrintScreen"},
  };
  for (const auto& [text, error] : cases) {
    const auto parsed = parse_accelerator(text, kControlPrimary);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), error);
  }
}

TEST(Accelerator, EveryNamedKeyParsesUnderItsCanonicalName) {
  const auto names = named_accelerator_keys();
  EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), names.size());
  for (const std::string_view name : names) {
    if (name == "PrintScreen" || name == "Plus") continue;  // the test keyboard's exceptions, checked above
    const auto parsed = parse_accelerator(name, kControlPrimary);
    ASSERT_TRUE(parsed) << name;
    EXPECT_EQ(parsed->key, name);
    EXPECT_EQ(parsed->canonical(), name);
  }
}

}  // namespace
}  // namespace wispkins
