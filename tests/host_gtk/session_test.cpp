/*
 * Checks how the GTK host picks between X11, Wayland layer-shell and XWayland. Two tests feed
 * plain values to the decision functions; the last one sets the process environment and lets
 * prepare_stage_path act on it. That call rewrites GDK_BACKEND for the whole process and its
 * choice is kept, so the order of calls in that test matters. launch_env shows what a started
 * application would be given.
 */
#include "host/gtk/session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace wispkins::gtk {
namespace {

// X11 has to be set when a compositor name or the session type says Wayland and GDK_BACKEND is not
// already x11. With neither sign of Wayland, the backend is left alone whatever its value.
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

// The environment array belongs to the caller, and value points into it, so the text is copied
// before the array is freed. "(unset)" keeps a missing variable apart from an empty one.
std::string launch_env(const char* name) {
  GAppLaunchContext* context = new_launch_context();
  gchar** env = g_app_launch_context_get_environment(context);
  const gchar* value = g_environ_getenv(env, name);
  std::string text = value ? value : "(unset)";
  g_strfreev(env);
  g_object_unref(context);
  return text;
}

// LayerShell needs a Wayland session, a compositor that answered, layer-shell on both the
// compositor's and the build's side, and no request for X11. Each XWayland row lacks one of these,
// and its line names the reason.
TEST(Session, StagePathFollowsWhatTheCompositorOffers) {
  struct Case {
    const char* name;
    SessionFacts facts;
    StagePath path;
    const char* line_part;
  };
  const Case cases[] = {
      {"an X11 session", {.x11_display = true}, StagePath::X11, "stage: X11"},
      {"Wayland with layer-shell",
       {.wayland = true,
        .compositor = true,
        .layer_shell = true,
        .built_with_layer = true,
        .x11_display = true},
       StagePath::LayerShell,
       "stage: Wayland layer-shell"},
      {"Wayland without layer-shell (GNOME)",
       {.wayland = true, .compositor = true, .built_with_layer = true, .x11_display = true},
       StagePath::XWayland,
       "(the compositor offers no layer-shell)"},
      {"the user asked for X11",
       {.wayland = true,
        .x11_asked = true,
        .compositor = true,
        .layer_shell = true,
        .built_with_layer = true,
        .x11_display = true},
       StagePath::XWayland,
       "(GDK_BACKEND=x11 asks for X11)"},
      {"no compositor answered",
       {.wayland = true, .built_with_layer = true, .x11_display = true},
       StagePath::XWayland,
       "(no Wayland compositor answered)"},
      {"a build without layer-shell",
       {.wayland = true, .compositor = true, .layer_shell = true, .x11_display = true},
       StagePath::XWayland,
       "(this build has no layer-shell support)"},
      {"no XWayland either",
       {.wayland = true, .compositor = true, .built_with_layer = true},
       StagePath::XWayland,
       "offers no X11 display (XWayland)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(choose_stage_path(c.facts), c.path);
    const std::string line = stage_path_line(c.path, c.facts);
    EXPECT_NE(line.find(c.line_part), std::string::npos) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos);
  }
}

TEST(Session, NoCompositorToReachMeansXWaylandAndWhatItLaunchesGetsTheSessionsChoice) {
  setenv("XDG_RUNTIME_DIR", ::testing::TempDir().c_str(), 1);
  setenv("WAYLAND_DISPLAY", "wispkins-test-no-such-compositor", 1);
  setenv("XDG_SESSION_TYPE", "wayland", 1);
  setenv("DISPLAY", ":0", 1);
  setenv("GDK_BACKEND", "wayland", 1);
  EXPECT_EQ(prepare_stage_path(), StagePath::XWayland);
  EXPECT_EQ(stage_path(), StagePath::XWayland);
  EXPECT_STREQ(std::getenv("GDK_BACKEND"), "x11");
  EXPECT_EQ(launch_env("GDK_BACKEND"), "wayland");
  // A second call must not take the x11 now in GDK_BACKEND for the session's own value, or
  // launched applications would get x11 instead of wayland.
  EXPECT_EQ(prepare_stage_path(), StagePath::XWayland);  // already chosen
  EXPECT_EQ(launch_env("GDK_BACKEND"), "wayland");
}

}  // namespace
}  // namespace wispkins::gtk
