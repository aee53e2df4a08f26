/*
 * Checks the built-in asset lookup and the Brotli decoder. The single built-in page must equal its
 * source file byte for byte once the update origin has replaced its placeholder, and damaged
 * compressed data must give no value at all.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "assets/assets.h"

namespace wispkins::assets {
namespace {

TEST(BuiltinAssets, TheBootstrapPageIsTheOnlyOneAndDecompressesToTheSourceWithTheUpdateOrigin) {
  std::ifstream in(WISPKINS_TEST_BOOTSTRAP_PAGE, std::ios::binary);
  ASSERT_TRUE(in);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  std::string expected = buffer.str();
  const std::string token = "@WISPKINS_UPDATE_ORIGIN@";
  for (size_t at = expected.find(token); at != std::string::npos; at = expected.find(token, at)) {
    expected.replace(at, token.size(), WISPKINS_TEST_UPDATE_ORIGIN);
  }

  const auto page = builtin_asset("/index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(*page, expected);
  EXPECT_EQ(page->find(token), std::string::npos);
  // Lookup is by exact path: dropping the leading slash, adding a query or asking for "/" finds
  // nothing.
  for (const char* other : {"index.html", "/", "/index.htm", "/index.html?x=1", "/manifest.json", ""}) {
    EXPECT_FALSE(builtin_asset(other).has_value()) << other;
  }
}

TEST(BuiltinAssets, DamagedOrIncompleteCompressedDataDecodesToNothing) {
  // "hello" compressed at quality 0 is 9 bytes; every proper prefix of it is incomplete.
  const std::string hello("\x0f\x02\x80\x68\x65\x6c\x6c\x6f\x03", 9);
  ASSERT_EQ(brotli_decode(hello), "hello");
  for (size_t cut = 0; cut < hello.size(); ++cut) {
    // The cut at 0 makes empty input a failure too, not an empty success.
    EXPECT_FALSE(brotli_decode(hello.substr(0, cut)).has_value()) << cut;
  }
  EXPECT_FALSE(brotli_decode("\xff\xff\xff\xff").has_value());
}

}  // namespace
}  // namespace wispkins::assets
