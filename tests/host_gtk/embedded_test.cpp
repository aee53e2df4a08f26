/*
 * Checks that the page embedded in the host equals its source file once the update origin is
 * filled in, and that no other path finds an asset.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "host/gtk/gtk_host.h"

namespace wispkins::gtk {
namespace {

TEST(EmbeddedPage, IsTheOnlyAssetAndDecompressesToTheSourceWithTheUpdateOrigin) {
  std::ifstream in(WISPKINS_TEST_BOOTSTRAP_PAGE, std::ios::binary);
  ASSERT_TRUE(in);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  std::string expected = buffer.str();
  const std::string token = "@WISPKINS_UPDATE_ORIGIN@";
  // Replaces each occurrence; the loop ends because the inserted origin does not itself contain
  // the token.
  for (size_t at = expected.find(token); at != std::string::npos; at = expected.find(token, at)) {
    expected.replace(at, token.size(), WISPKINS_TEST_UPDATE_ORIGIN);
  }

  GtkHost host(0, nullptr);  // no display needed for assets
  const auto page = host.embedded_asset("/index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(*page, expected);
  EXPECT_EQ(page->find(token), std::string::npos);
  // Lookup takes the exact path: a missing slash, a query or an empty path is a miss.
  for (const char* other : {"index.html", "/", "/index.htm", "/index.html?x=1", "/manifest.json", ""}) {
    EXPECT_FALSE(host.embedded_asset(other).has_value()) << other;
  }
  EXPECT_EQ(host.builtin_page_url("index.html"), "wispkins-app://localhost/index.html");
}

}  // namespace
}  // namespace wispkins::gtk
