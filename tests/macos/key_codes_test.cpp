// The Mac keyboard's key codes, Carbon's modifier bits and the meaning of CommandOrControl behind
// accelerators (the grammar is tested in tests/unit).
#include "host/macos/key_codes.h"

#include <gtest/gtest.h>

#include <set>

namespace wispkins::macos {
namespace {

// Each row is checked two ways: against its expected code, bits and canonical text, and by parsing
// that canonical text again. The rows also fix the canonical form. Modifiers come out in one order
// however they were typed, so Super+Alt+KeyZ gives Alt+Super+Z, and a repeated one counts once, so
// Command+Command+M gives Super+M.
TEST(KeyCombo, TranslatesAcceleratorsForTheCarbonHotKeyService) {
  struct Case {
    const char* text;
    uint32_t code;
    uint32_t modifiers;
    const char* canonical;
  };
  for (const Case& c : std::vector<Case>{
           {"CommandOrControl+Backquote", 0x32, kCarbonCommand, "Super+Backquote"},
           {"cmdorctrl+`", 0x32, kCarbonCommand, "Super+Backquote"},
           {"Ctrl+Shift+A", 0x00, kCarbonControl | kCarbonShift, "Control+Shift+A"},
           {"Super+Alt+KeyZ", 0x06, kCarbonCommand | kCarbonOption, "Alt+Super+Z"},
           {"Option+Digit7", 0x1A, kCarbonOption, "Alt+7"},
           {"Meta+0", 0x1D, kCarbonCommand, "Super+0"},
           {"Control+F1", 0x7A, kCarbonControl, "Control+F1"},
           {"Control+F20", 0x5A, kCarbonControl, "Control+F20"},
           {"Cmd+Plus", 0x18, kCarbonCommand | kCarbonShift, "Shift+Super+Equal"},
           {"Command+Space", 0x31, kCarbonCommand, "Super+Space"},
           {"Ctrl+Delete", 0x75, kCarbonControl, "Control+Delete"},
           {"Ctrl+Backspace", 0x33, kCarbonControl, "Control+Backspace"},
           {"Ctrl+Help", 0x72, kCarbonControl, "Control+Insert"},
           {"ctrl+arrowup", 0x7E, kCarbonControl, "Control+Up"},
           {"Shift+Q", 0x0C, kCarbonShift, "Shift+Q"},
           {"Command+Command+M", 0x2E, kCarbonCommand, "Super+M"},
       }) {
    const auto combo = parse_key_combo(c.text);
    // This has to be an ASSERT because the lines below dereference combo. A row that fails to
    // parse therefore ends the test, and the rows after it are not tried.
    ASSERT_TRUE(combo) << c.text << ": " << combo.error();
    EXPECT_EQ(combo->key_code, c.code) << c.text;
    EXPECT_EQ(combo->modifiers, c.modifiers) << c.text;
    EXPECT_EQ(combo->canonical, c.canonical) << c.text;
    // The seam registers and unregisters by the canonical text that parsing gave.
    EXPECT_EQ(parse_key_combo(combo->canonical), combo) << c.text;
  }
}

TEST(KeyCombo, EachModifierHasItsCarbonBit) {
  EXPECT_EQ(carbon_modifiers(0), 0u);
  EXPECT_EQ(carbon_modifiers(kModifierControl), kCarbonControl);
  EXPECT_EQ(carbon_modifiers(kModifierAlt), kCarbonOption);
  EXPECT_EQ(carbon_modifiers(kModifierShift), kCarbonShift);
  EXPECT_EQ(carbon_modifiers(kModifierSuper), kCarbonCommand);
  EXPECT_EQ(carbon_modifiers(kModifierControl | kModifierAlt | kModifierShift | kModifierSuper),
            kCarbonControl | kCarbonOption | kCarbonShift | kCarbonCommand);
}

// Every code goes into a set while keys counts the insertions, so two keys with one code leave the
// set smaller than the count.
TEST(KeyCombo, EveryKeyButPrintScreenAndF21ToF24HasItsOwnCode) {
  using Kind = AcceleratorKey::Kind;
  std::set<uint32_t> codes;
  int keys = 0;
  for (const std::string_view name : named_accelerator_keys()) {
    const auto key = ansi_key({Kind::Named, 0, std::string(name)});
    if (name == "PrintScreen") {
      ASSERT_FALSE(key);
      EXPECT_EQ(key.error(), "PrintScreen has no key on a Mac keyboard");
      continue;
    }
    ASSERT_TRUE(key) << name;
    // Plus resolves to the code of the Equal key, so it is checked here and kept out of the
    // uniqueness count.
    if (name == "Plus") {  // typed as Shift and the equals key
      EXPECT_EQ(key->code, 0x18u);
      EXPECT_EQ(key->implied_modifiers, kModifierShift);
      EXPECT_EQ(key->pressed_key, "Equal");
      continue;
    }
    codes.insert(key->code);
    ++keys;
  }
  // An ASSERT in a lambda returns from the lambda only. A key that fails is reported, adds to
  // neither codes nor keys, and the loops below go on.
  const auto add = [&](Kind kind, int number) {
    const auto key = ansi_key({kind, number, ""});
    ASSERT_TRUE(key);
    codes.insert(key->code);
    ++keys;
  };
  // Letters and digits are numbered from 0, function keys from 1, so F20 is number 20. These loops
  // add 26 + 10 + 20 = 56 codes to those of the named keys.
  for (int i = 0; i < 26; ++i) add(Kind::Letter, i);
  for (int i = 0; i < 10; ++i) add(Kind::Digit, i);
  for (int i = 1; i <= 20; ++i) add(Kind::Function, i);
  EXPECT_EQ(codes.size(), static_cast<std::size_t>(keys)) << "two keys share a code";
  for (int i = 21; i <= 24; ++i) {
    const auto key = ansi_key({Kind::Function, i, "F" + std::to_string(i)});
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error(), "F" + std::to_string(i) + " has no key on a Mac keyboard");
  }
}

// Only two codes trade places on an ISO board: 0x32 becomes 0x0A and 0x0A becomes 0x32. The key A
// stands for the rest, which must pass through unchanged.
TEST(KeyCombo, AnIsoKeyboardGetsTheKeyAtTheSamePlace) {
  const uint32_t backquote = parse_key_combo("Super+Backquote")->key_code;
  EXPECT_EQ(keyboard_key_code(backquote, false), 0x32u);
  EXPECT_EQ(keyboard_key_code(backquote, true), 0x0Au);  // left of "1" on an ISO board
  EXPECT_EQ(keyboard_key_code(0x0A, true), 0x32u);       // and the key beside the left Shift the other way
  const uint32_t a = parse_key_combo("Super+KeyA")->key_code;
  EXPECT_EQ(keyboard_key_code(a, true), a);
}

TEST(KeyCombo, RefusalsSayWhy) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The last two rows show how messages are built: the key lookup's own error, as tested above, is
  // followed by the accelerator it came from. The whole text is compared, so a change of wording
  // in either part shows up here.
  for (const Case& c : std::vector<Case>{
           {"", "empty accelerator"},
           {"Ctrl+", "accelerator Ctrl+ has an empty part"},
           {"Ctrl", "accelerator Ctrl names no key"},
           {"A+Ctrl", "accelerator A+Ctrl has a modifier after its key"},
           {"Ctrl+A+B", "accelerator Ctrl+A+B names more than one key"},
           {"Ctrl+Hyper", "unknown key Hyper in accelerator Ctrl+Hyper"},
           {"Ctrl+F21", "F21 has no key on a Mac keyboard in accelerator Ctrl+F21"},
           {"PrintScreen", "PrintScreen has no key on a Mac keyboard in accelerator PrintScreen"},
       }) {
    const auto combo = parse_key_combo(c.text);
    ASSERT_FALSE(combo) << c.text;
    EXPECT_EQ(combo.error(), c.error);
  }
}

}  // namespace
}  // namespace wispkins::macos
