/*
 * Switches autostart on and off through a desktop entry in a temporary directory, so the user's
 * own configuration is not touched. The fixture makes a fresh root for each test and derives the
 * entry's path from it. The tests then read the entry back with `autostart_enabled`, or load it
 * through GIO to see what it would start.
 */
#include "host/gtk/autostart.h"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace wispkins::gtk {
namespace {

namespace fs = std::filesystem;

class Autostart : public ::testing::Test {
 protected:
  void SetUp() override {
    // GLib allocates the returned path; `root_` takes a copy before it is freed.
    char* dir = g_dir_make_tmp("wispkins-autostart-XXXXXX", nullptr);
    ASSERT_NE(dir, nullptr);
    root_ = dir;
    g_free(dir);
    entry_ = autostart_entry(root_ / "config", "dev.wispkins.Test");
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
  fs::path entry_;
};

TEST_F(Autostart, OffUntilSwitchedOnAndOffAgain) {
  EXPECT_EQ(entry_, root_ / "config" / "autostart" / "dev.wispkins.Test.desktop");
  EXPECT_EQ(autostart_enabled(entry_), false);
  // No executable exists at this path, so the reading below depends on the entry alone.
  ASSERT_TRUE(set_autostart(entry_, true, root_ / "wispkins"));
  EXPECT_EQ(autostart_enabled(entry_), true);
  EXPECT_FALSE(fs::exists(entry_.string() + ".tmp"));
  ASSERT_TRUE(set_autostart(entry_, true, root_ / "wispkins"));  // again: still one entry, still on
  EXPECT_EQ(autostart_enabled(entry_), true);
  ASSERT_TRUE(set_autostart(entry_, false, root_ / "wispkins"));
  EXPECT_FALSE(fs::exists(entry_));
  EXPECT_EQ(autostart_enabled(entry_), false);
  EXPECT_TRUE(set_autostart(entry_, false, root_ / "wispkins"));  // off twice is no error
}

// What a session manager reads back is the executable itself, whatever its path holds; once that is gone,
// the entry starts nothing.
TEST_F(Autostart, TheEntryStartsThisExecutableWhileItExists) {
  // The second path holds spaces, quotes, $, backquotes and a backslash, which all need escaping
  // in an Exec line.
  const fs::path paths[] = {root_ / "bin" / "wispkins",
                            root_ / "a user" / "My \"Apps\"" / "$HOME" / "`x`" / "back\\slash" / "wispkins"};
  for (const fs::path& path : paths) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
    fs::permissions(path, fs::perms::owner_all);
    ASSERT_TRUE(set_autostart(entry_, true, path));
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry_.c_str());
    ASSERT_NE(info, nullptr) << path;
    gchar** argv = nullptr;
    gint argc = 0;
    // Splitting by shell rules undoes the quoting; a badly escaped space would show up as more
    // than one argument.
    ASSERT_TRUE(g_shell_parse_argv(g_app_info_get_commandline(G_APP_INFO(info)), &argc, &argv, nullptr))
        << path;
    ASSERT_EQ(argc, 1) << path;
    EXPECT_EQ(fs::path(argv[0]), path);
    g_strfreev(argv);
    g_object_unref(info);

    fs::remove(path);
    info = g_desktop_app_info_new_from_filename(entry_.c_str());
    // Not fatal, so that an entry that loads after all is still released below.
    EXPECT_EQ(info, nullptr) << "an entry for a removed executable still loads: " << path;
    if (info) g_object_unref(info);
  }
}

TEST_F(Autostart, AnEntrySwitchedOffInPlaceIsOff) {
  // Either key alone can switch the entry off, and with neither present it counts as on.
  const std::pair<const char*, bool> cases[] = {
      {"Hidden=true\n", false},
      {"X-GNOME-Autostart-enabled=false\n", false},
      {"Hidden=false\nX-GNOME-Autostart-enabled=true\n", true},
      {"", true},
  };
  for (const auto& [extra, on] : cases) {
    fs::create_directories(entry_.parent_path());
    // Opening truncates the previous case's file, and the temporary stream closes at the end of
    // the statement, so the text is on disk before it is read.
    std::ofstream(entry_) << "[Desktop Entry]\nType=Application\nName=Wispkins\nExec=wispkins\n" << extra;
    EXPECT_EQ(autostart_enabled(entry_), on) << extra;
  }
}

}  // namespace
}  // namespace wispkins::gtk
