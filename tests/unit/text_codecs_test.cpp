// Hexadecimal encoding and UTF-8 scanning, the helpers digests, keys, URLs and the sign-in server share.
#include <gtest/gtest.h>

#include <string>

#include "base/hex.h"
#include "base/utf8.h"

namespace wispkins {
namespace {

// All 256 byte values go through, so zero and the values from 0x80 up, which are negative where
// char is signed, are covered too.
TEST(HexEncoding, TwoLowerCaseDigitsPerByteAndBackAgain) {
  const std::string every_byte = [] {
    std::string bytes;
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
    return bytes;
  }();
  const std::string hex = hex_encode(every_byte);
  ASSERT_EQ(hex.size(), 512u);
  EXPECT_EQ(hex.substr(0, 8), "00010203");
  // Byte 0x9f starts at character 0x9f * 2 = 318. The six characters span 9f to a0, where the low
  // digit wraps and the high digit passes from number to letter.
  EXPECT_EQ(hex.substr(0x9f * 2, 6), "9fa0a1");
  EXPECT_EQ(hex.substr(496), "f8f9fafbfcfdfeff");
  auto back = hex_decode(hex);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(std::string(back->begin(), back->end()), every_byte);
  EXPECT_EQ(hex_encode(std::string_view()), "");
}

TEST(Utf8Scanning, WellFormedOnlyAndLossyDecodingReplacesEachIllFormedPart) {
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
    // One U+FFFD stands for each ill-formed part, not for each byte: e2 82 is a good start cut
    // short and gives one, while e0 80 af gives three because 80 cannot follow e0.
    std::u32string lossy;
  };
  const Case cases[] = {
      {"empty", "", true, U""},
      {"ASCII", "a/b", true, U"a/b"},
      {"two to four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", true, U"\u00e9\u20ac\U0001F600"},
      {"last code point", "\xf4\x8f\xbf\xbf", true, U"\U0010FFFF"},
      {"past the last code point", "\xf4\x90\x80\x80", false, U"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"overlong slash", "\xc0\xaf", false, U"\uFFFD\uFFFD"},
      {"overlong three bytes", "\xe0\x80\xaf", false, U"\uFFFD\uFFFD\uFFFD"},
      {"surrogate", "\xed\xa0\x80", false, U"\uFFFD\uFFFD\uFFFD"},
      {"lone continuation", "a\x80z", false, U"a\uFFFDz"},
      {"cut short at the end", "a\xe2\x82", false, U"a\uFFFD"},
      {"cut short before ASCII", "\xf0\x9f\x98z", false, U"\uFFFDz"},
      {"never a lead byte", "\xff", false, U"\uFFFD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(valid_utf8(c.bytes), c.valid) << c.name;
    EXPECT_EQ(decode_utf8_lossy(c.bytes), c.lossy) << c.name;
    // Only valid input can make the round trip, since an encoded U+FFFD no longer holds the bytes
    // it replaced.
    if (c.valid) {
      std::string again;
      for (char32_t cp : c.lossy) append_utf8(again, cp);
      EXPECT_EQ(again, c.bytes) << c.name;
    }
  }
}

}  // namespace
}  // namespace wispkins
