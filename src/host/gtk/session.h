#pragma once
// The desktop session the host runs in. The stage needs X11 (window positions, input shapes, key grabs, the
// global pointer): in a Wayland session the shell runs through XWayland.
#include <gio/gio.h>

namespace wispkins::gtk {

// Whether GDK must be told to use X11, from the session's variables (null when unset).
bool needs_x11_backend(const char* wayland_display, const char* session_type, const char* gdk_backend);

// Chooses GDK's X11 backend when the session is Wayland; to be called before GTK starts. True when it did.
bool prefer_x11_in_wayland_session();

// A launch context for applications the shell starts (the browser): they get the backend choice the
// session gave the shell, not the one the shell made for itself. The caller unrefs it.
GAppLaunchContext* new_launch_context();

}  // namespace wispkins::gtk
