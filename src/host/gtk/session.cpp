/*
 * Settles once which windowing path the stage uses and makes GDK_BACKEND agree with it.
 * prepare_stage_path gathers environment variables and, where it matters, the compositor's answer
 * into a SessionFacts, lets choose_stage_path pick from them, adjusts the environment, caches the
 * path and logs it. stage_path then only reads that cache. The session's own GDK_BACKEND is
 * remembered in file-level state, so that new_launch_context can put it back for launched
 * applications.
 */
#include "host/gtk/session.h"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#ifdef WISPKINS_LAYER_SHELL
#include <wayland-client.h>
#endif

namespace wispkins::gtk {
namespace {

// GDK_BACKEND as the session set it, once the shell has replaced it.
bool replaced = false;
std::optional<std::string> original_backend;
std::optional<StagePath> chosen;

bool is_set(const char* value) {
  return value && *value;
}

// The session's value is saved only on the first real change. If GDK_BACKEND already equals
// `backend`, `replaced` stays false and launched applications simply inherit the variable.
void set_backend(const char* backend) {
  const char* now = std::getenv("GDK_BACKEND");
  if (now && std::strcmp(now, backend) == 0) return;
  if (!replaced) {
    replaced = true;
    if (now) original_backend = now;
  }
  // The web processes inherit it too, and they must draw for the same display as the windows.
  setenv("GDK_BACKEND", backend, 1);
}

#ifdef WISPKINS_LAYER_SHELL
void on_global(void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
  if (std::strcmp(interface, "zwlr_layer_shell_v1") == 0) *static_cast<bool*>(data) = true;
}
void on_global_remove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistry = {on_global, on_global_remove};

// Asks the session's compositor, on a connection of its own that is closed again, whether it offers the
// layer-shell protocol. Nothing when no compositor answers.
std::optional<bool> compositor_offers_layer_shell() {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return std::nullopt;
  bool offered = false;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistry, &offered);
  // The registry announces its globals before the roundtrip's own reply, so one roundtrip is
  // enough for `offered` to be final. A negative result means the connection failed, which must
  // not be read as "not offered".
  const bool answered = wl_display_roundtrip(display) >= 0;
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  if (!answered) return std::nullopt;
  return offered;
}
#endif

}  // namespace

// An empty WAYLAND_DISPLAY counts as unset. With "wayland-0", null and null the result is true;
// with "wayland-0", null and "x11" it is false, because GDK already has the right setting.
bool needs_x11_backend(const char* wayland_display, const char* session_type, const char* gdk_backend) {
  const bool wayland = is_set(wayland_display) || (session_type && std::string(session_type) == "wayland");
  return wayland && !(gdk_backend && std::string(gdk_backend) == "x11");
}

StagePath choose_stage_path(const SessionFacts& f) {
  if (!f.wayland) return StagePath::X11;
  if (!f.x11_asked && f.compositor && f.layer_shell && f.built_with_layer) return StagePath::LayerShell;
  return StagePath::XWayland;
}

std::string stage_path_line(StagePath path, const SessionFacts& f) {
  switch (path) {
    case StagePath::X11:
      return "stage: X11, one window per display";
    case StagePath::LayerShell:
      return "stage: Wayland layer-shell, one overlay surface per output; \"cursor\" follows the pointer "
             "only "
             "while it is over the stage's touchable places (during a drag, anywhere on the stage)";
    case StagePath::XWayland: {
      // The order matters: when x11_asked is set the compositor is not queried, so `compositor` is
      // false without meaning that none answered.
      const char* why = f.x11_asked           ? "GDK_BACKEND=x11 asks for X11"
                        : !f.compositor       ? "no Wayland compositor answered"
                        : !f.built_with_layer ? "this build has no layer-shell support"
                                              : "the compositor offers no layer-shell";
      std::string line = std::string("stage: XWayland (") + why +
                         "); clicks pass through only where the compositor honours X input shapes, and "
                         "\"cursor\" moves only while the pointer is over X11 windows";
      if (!f.x11_display) line += "; this session offers no X11 display (XWayland), which this path needs";
      return line;
    }
  }
  return {};
}

StagePath prepare_stage_path() {
  if (chosen) return *chosen;
  SessionFacts f;
  const char* backend = std::getenv("GDK_BACKEND");
  // GDK_BACKEND is kept out of this test, which is about the session only; the user's wish goes
  // into x11_asked.
  f.wayland = needs_x11_backend(std::getenv("WAYLAND_DISPLAY"), std::getenv("XDG_SESSION_TYPE"), "");
  f.x11_asked = backend && std::string(backend) == "x11";
  f.x11_display = is_set(std::getenv("DISPLAY"));
#ifdef WISPKINS_LAYER_SHELL
  f.built_with_layer = true;
  if (f.wayland && !f.x11_asked) {
    if (auto offered = compositor_offers_layer_shell()) {
      f.compositor = true;
      f.layer_shell = *offered;
    }
  }
#endif
  const StagePath path = choose_stage_path(f);
  // The plain X11 path leaves GDK_BACKEND as it was.
  if (path == StagePath::LayerShell) set_backend("wayland");
  if (path == StagePath::XWayland) set_backend("x11");
  chosen = path;
  std::cerr << stage_path_line(path, f) << "\n" << std::flush;
  return path;
}

StagePath stage_path() {
  return chosen.value_or(StagePath::X11);
}

GAppLaunchContext* new_launch_context() {
  GAppLaunchContext* context = g_app_launch_context_new();
  // A variable the session never had is removed rather than set, so the application chooses its
  // backend itself.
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
