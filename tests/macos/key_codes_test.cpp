// Accelerator texts turned into Carbon key codes and modifier bits.
#include "host/macos/key_codes.h"

#include <gtest/gtest.h>

namespace wispkins::macos {
namespace {

TEST(KeyCombo, TranslatesAcceleratorsForTheCarbonHotKeyService) {
  struct Case {
    const char* text;
    uint32_t code;
    uint32_t modifiers;
    const char* canonical;
  };
  for (const Case& c : std::vector<Case>{
           {"CommandOrControl+Backquote", 0x32, kCarbonCommand, "Command+Backquote"},
           {"cmdorctrl+`", 0x32, kCarbonCommand, "Command+Backquote"},
           {"Ctrl+Shift+A", 0x00, kCarbonControl | kCarbonShift, "Control+Shift+A"},
           {"Super+Alt+KeyZ", 0x06, kCarbonCommand | kCarbonOption, "Option+Command+Z"},
           {"Option+Digit7", 0x1A, kCarbonOption, "Option+7"},
           {"Meta+0", 0x1D, kCarbonCommand, "Command+0"},
           {"Control+F1", 0x7A, kCarbonControl, "Control+F1"},
           {"Control+F20", 0x5A, kCarbonControl, "Control+F20"},
           {"Cmd+Plus", 0x18, kCarbonCommand | kCarbonShift, "Shift+Command+Equal"},
           {"Command+Space", 0x31, kCarbonCommand, "Command+Space"},
           {"Ctrl+Delete", 0x75, kCarbonControl, "Control+Delete"},
           {"Ctrl+Backspace", 0x33, kCarbonControl, "Control+Backspace"},
           {"ctrl+arrowup", 0x7E, kCarbonControl, "Control+Up"},
           {"Shift+Q", 0x0C, kCarbonShift, "Shift+Q"},
           {"Command+Command+M", 0x2E, kCarbonCommand, "Command+M"},
       }) {
    const auto combo = parse_key_combo(c.text);
    ASSERT_TRUE(combo) << c.text << ": " << combo.error();
    EXPECT_EQ(combo->key_code, c.code) << c.text;
    EXPECT_EQ(combo->modifiers, c.modifiers) << c.text;
    EXPECT_EQ(combo->canonical, c.canonical) << c.text;
  }
}

TEST(KeyCombo, CanonicalTextNamesTheSameCombination) {
  // The seam registers and unregisters by the canonical text that parsing gave.
  for (const char* text : {"CommandOrControl+Backquote", "ctrl+alt+shift+super+F5", "Cmd+Plus", "Option+Esc"}) {
    const auto combo = parse_key_combo(text);
    ASSERT_TRUE(combo) << text;
    const auto again = parse_key_combo(combo->canonical);
    ASSERT_TRUE(again) << combo->canonical;
    EXPECT_EQ(*again, *combo) << text;
  }
}

TEST(KeyCombo, RefusesTextsThatNameNoSingleKey) {
  struct Case {
    const char* text;
    const char* error;
  };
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
