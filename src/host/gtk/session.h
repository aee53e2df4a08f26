#pragma once
// The desktop session the host runs in, and how the stage lives there: X11 windows with input shapes on X11;
// on Wayland one layer-shell surface per output where the compositor offers it, else X11 windows through
// XWayland.
#include <gio/gio.h>

#include <string>

namespace wispkins::gtk {

enum class StagePath { X11, XWayland, LayerShell };

// What decides the stage's path, read before GTK starts.
struct SessionFacts {
  bool wayland = false;           // the session is Wayland (WAYLAND_DISPLAY, or XDG_SESSION_TYPE=wayland)
  bool x11_asked = false;         // GDK_BACKEND=x11: the user wants X11
  bool compositor = false;        // a Wayland compositor answered
  bool layer_shell = false;       // and it offers the layer-shell protocol
  bool built_with_layer = false;  // this build has the layer-shell path
  bool x11_display = false;       // DISPLAY is set (XWayland, or an X server)
};

// Whether GDK must be told to use X11, from the session's variables (null when unset).
bool needs_x11_backend(const char* wayland_display, const char* session_type, const char* gdk_backend);

StagePath choose_stage_path(const SessionFacts& facts);
// The one line the shell prints at start: the path and what a page cannot rely on there.
std::string stage_path_line(StagePath path, const SessionFacts& facts);

// Reads the session (asking the compositor, if any, what it offers), sets GDK_BACKEND to match, prints the
// line and returns the path; before GTK starts. Later calls return the first answer and print nothing.
StagePath prepare_stage_path();
// The path prepare_stage_path chose; X11 before it ran.
StagePath stage_path();

// A launch context for applications the shell starts (the browser): they get the backend choice the
// session gave the shell, not the one the shell made for itself. The caller unrefs it.
GAppLaunchContext* new_launch_context();

}  // namespace wispkins::gtk
