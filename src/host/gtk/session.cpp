#include "host/gtk/session.h"

#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

namespace wispkins::gtk {
namespace {

// GDK_BACKEND as the session set it, once the shell has replaced it.
bool replaced = false;
std::optional<std::string> original_backend;

bool is_set(const char* value) {
  return value && *value;
}

}  // namespace

bool needs_x11_backend(const char* wayland_display, const char* session_type, const char* gdk_backend) {
  const bool wayland = is_set(wayland_display) || (session_type && std::string(session_type) == "wayland");
  return wayland && !(gdk_backend && std::string(gdk_backend) == "x11");
}

bool prefer_x11_in_wayland_session() {
  const char* backend = std::getenv("GDK_BACKEND");
  if (!needs_x11_backend(std::getenv("WAYLAND_DISPLAY"), std::getenv("XDG_SESSION_TYPE"), backend))
    return false;
  if (!replaced) {
    replaced = true;
    if (backend) original_backend = backend;
  }
  if (!is_set(std::getenv("DISPLAY"))) {
    std::cerr << "this Wayland session offers no X11 display (XWayland), which the shell needs\n";
  }
  // The web processes inherit it too, and they must draw for the same display as the windows.
  setenv("GDK_BACKEND", "x11", 1);
  return true;
}

GAppLaunchContext* new_launch_context() {
  GAppLaunchContext* context = g_app_launch_context_new();
  if (replaced) {
    if (original_backend) {
      g_app_launch_context_setenv(context, "GDK_BACKEND", original_backend->c_str());
    } else {
      g_app_launch_context_unsetenv(context, "GDK_BACKEND");
    }
  }
  return context;
}

}  // namespace wispkins::gtk
