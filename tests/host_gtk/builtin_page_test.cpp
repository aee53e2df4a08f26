/*
 * Checks that a host given its own identity still builds page addresses under the fixed
 * application scheme and answers asset lookups with the built-in page, missing on a path it does
 * not hold.
 */
#include <gtest/gtest.h>

#include "assets/assets.h"
#include "host/gtk/gtk_host.h"

namespace wispkins::gtk {
namespace {

TEST(BuiltinPage, IsServedFromTheBuiltInAssetsUnderTheAppScheme) {
  GtkHost host(0, nullptr, {"dev.wispkins.Test", "Wispkins", "0"});  // no display needed for assets
  EXPECT_EQ(host.builtin_page_url("index.html"), "wispkins-app://localhost/index.html");
  const auto page = host.embedded_asset("/index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page, assets::builtin_asset("/index.html"));
  EXPECT_FALSE(host.embedded_asset("/manifest.json").has_value());
}

}  // namespace
}  // namespace wispkins::gtk
