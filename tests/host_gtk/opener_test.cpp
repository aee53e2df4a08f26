// The default-application opener against real desktop entries in a private XDG environment: an application
// that starts, one whose start fails, and a scheme no application is set for.
#include "host/gtk/opener.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace wispkins::gtk {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& text,
                fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
  fs::permissions(path, perms);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// GLib reads the XDG variables once per process, so the environment is made once for all tests here.
class Opener : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string pattern = (fs::temp_directory_path() / "opener-test-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    const auto exec = fs::perms::owner_all;
    // "https" starts a script that records what it was given; "http" needs a terminal, and no terminal
    // program is on the PATH.
    write_file(dir_ / "bin" / "browser",
               "#!/bin/sh\nprintf '%s' \"$1\" > \"" + (dir_ / "opened.tmp").string() + "\"\n/bin/mv \"" +
                   (dir_ / "opened.tmp").string() + "\" \"" + (dir_ / "opened").string() + "\"\n",
               exec);
    write_file(dir_ / "share" / "applications" / "test-browser.desktop",
               "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=" +
                   (dir_ / "bin" / "browser").string() + " %u\nMimeType=x-scheme-handler/https;\n");
    write_file(dir_ / "share" / "applications" / "test-console.desktop",
               "[Desktop Entry]\nType=Application\nName=Console Browser\nExec=" +
                   (dir_ / "bin" / "browser").string() +
                   " %u\nTerminal=true\nMimeType=x-scheme-handler/http;\n");
    write_file(dir_ / "config" / "mimeapps.list",
               "[Default Applications]\nx-scheme-handler/https=test-browser.desktop\n"
               "x-scheme-handler/http=test-console.desktop\n");
    // Only this environment is seen: no system applications, no session bus, no display.
    g_setenv("XDG_DATA_DIRS", (dir_ / "share").c_str(), TRUE);
    g_setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), TRUE);
    g_setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), TRUE);
    g_setenv("XDG_CONFIG_DIRS", (dir_ / "etc").c_str(), TRUE);
    g_unsetenv("XDG_CURRENT_DESKTOP");
    g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
    g_unsetenv("DISPLAY");
    g_setenv("PATH", (dir_ / "bin").c_str(), TRUE);
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  void SetUp() override { fs::remove(dir_ / "opened"); }

  static inline fs::path dir_;
};

TEST_F(Opener, StartsTheDefaultApplicationWithTheUrl) {
  const std::string url = "https://example.com/help?q=a%20b";
  const auto status = open_with_default_handler(url);
  ASSERT_TRUE(status.has_value()) << status.error();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(dir_ / "opened") && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(read_file(dir_ / "opened"), url);
}

TEST_F(Opener, ReportsWhatGoesWrongAtHandOver) {
  const struct {
    const char* url;
    const char* error;
  } cases[] = {
      {"mailto:help@example.com", "no application is set to open mailto links"},
      {"tel:+1-555-0100", "no application is set to open tel links"},
      {"no scheme", "\"no scheme\" has no scheme to find an application for"},
  };
  for (const auto& c : cases) {
    const auto status = open_with_default_handler(c.url);
    ASSERT_FALSE(status.has_value()) << c.url;
    EXPECT_EQ(status.error(), c.error);
  }
  const auto status = open_with_default_handler("http://example.com/");
  ASSERT_FALSE(status.has_value());
  EXPECT_TRUE(status.error().starts_with("could not start Console Browser: ")) << status.error();
  EXPECT_NE(status.error().find("terminal"), std::string::npos) << status.error();
  EXPECT_FALSE(fs::exists(dir_ / "opened"));
}

}  // namespace
}  // namespace wispkins::gtk
