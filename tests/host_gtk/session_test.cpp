#include "host/gtk/session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace wispkins::gtk {
namespace {

TEST(Session, WaylandSessionsGetX11) {
  struct Case {
    const char* wayland_display;
    const char* session_type;
    const char* gdk_backend;
    bool x11;
  };
  const Case cases[] = {
      {"wayland-0", "wayland", nullptr, true},
      {"wayland-0", nullptr, nullptr, true},  // no session type, but a compositor to talk to
      {nullptr, "wayland", nullptr, true},
      {"", "wayland", "wayland", true},  // a backend the stage cannot work with is replaced
      {"wayland-0", "wayland", "x11", false},
      {nullptr, "x11", nullptr, false},
      {"", "tty", nullptr, false},
      {nullptr, nullptr, "wayland", false},  // not a Wayland session: what the user chose stays
  };
  for (const Case& c : cases) {
    EXPECT_EQ(needs_x11_backend(c.wayland_display, c.session_type, c.gdk_backend), c.x11)
        << (c.wayland_display ? c.wayland_display : "-") << " " << (c.session_type ? c.session_type : "-")
        << " " << (c.gdk_backend ? c.gdk_backend : "-");
  }
}

std::string launch_env(const char* name) {
  GAppLaunchContext* context = new_launch_context();
  gchar** env = g_app_launch_context_get_environment(context);
  const gchar* value = g_environ_getenv(env, name);
  std::string text = value ? value : "(unset)";
  g_strfreev(env);
  g_object_unref(context);
  return text;
}

TEST(Session, TheShellUsesX11AndWhatItLaunchesGetsTheSessionsChoice) {
  setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  setenv("XDG_SESSION_TYPE", "wayland", 1);
  setenv("DISPLAY", ":0", 1);
  setenv("GDK_BACKEND", "wayland", 1);
  EXPECT_TRUE(prefer_x11_in_wayland_session());
  EXPECT_STREQ(std::getenv("GDK_BACKEND"), "x11");
  EXPECT_EQ(launch_env("GDK_BACKEND"), "wayland");
  EXPECT_FALSE(prefer_x11_in_wayland_session());  // already chosen
  EXPECT_EQ(launch_env("GDK_BACKEND"), "wayland");
}

}  // namespace
}  // namespace wispkins::gtk
