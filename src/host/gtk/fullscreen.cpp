// Full-screen applications on X11: follows the root window's _NET_ACTIVE_WINDOW and the active window's
// _NET_WM_STATE, place and life by the X server's own events, and tells the shell when the active window is
// full screen and where. A window manager without _NET_ACTIVE_WINDOW gets a slow poll of the input focus.
// The shell's headers come before Xlib, whose Status macro would hide the result type of the same name.
// clang-format off
#include "host/gtk/gtk_host_impl.h"
#include "host/gtk/session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#undef Status
// clang-format on

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <vector>

namespace wispkins::gtk {

struct FullscreenWatch {
  GtkHost::Impl* impl = nullptr;
  GdkDisplay* gdk = nullptr;
  ::Display* dpy = nullptr;
  Window root = 0;
  Atom net_active = 0, net_state = 0, net_fullscreen = 0, net_hidden = 0, net_frame = 0, net_supported = 0;
  Window active = 0;     // the window whose events we follow; never one of the shell's
  bool polling = false;  // the window manager keeps no _NET_ACTIVE_WINDOW
  guint poll_source = 0;
  std::optional<FullscreenReport> last;

  ~FullscreenWatch();
  void begin();
  void follow(Window next);
  void evaluate();
  void report(const FullscreenReport& r);
  Window active_window();
  Window client_of(Window top);
  bool ours(Window w) const;
  std::vector<Atom> atoms(Window w, Atom property);
  std::optional<PhysicalRect> frame(Window w);
};

namespace {

constexpr guint kPollSeconds = 2;

GdkFilterReturn on_xevent(GdkXEvent* raw, GdkEvent*, gpointer data) {
  auto* watch = static_cast<FullscreenWatch*>(data);
  const XEvent* ev = static_cast<XEvent*>(raw);
  const Window w = ev->xany.window;
  if (ev->type == PropertyNotify) {
    if (w == watch->root && ev->xproperty.atom == watch->net_active) {
      watch->follow(watch->active_window());
    } else if (w == watch->active && w != 0 &&
               (ev->xproperty.atom == watch->net_state || ev->xproperty.atom == watch->net_frame)) {
      watch->evaluate();
    }
  } else if (watch->active != 0 && w == watch->active) {
    if (ev->type == DestroyNotify) {
      watch->active = 0;  // gone: nothing left to unselect
      watch->evaluate();
    } else if (ev->type == ConfigureNotify || ev->type == UnmapNotify || ev->type == MapNotify) {
      watch->evaluate();
    }
  }
  return GDK_FILTER_CONTINUE;  // GDK still handles what is its own
}

gboolean on_poll(gpointer data) {
  auto* watch = static_cast<FullscreenWatch*>(data);
  watch->follow(watch->active_window());
  return G_SOURCE_CONTINUE;
}

}  // namespace

FullscreenWatch::~FullscreenWatch() {
  if (poll_source) g_source_remove(poll_source);
  if (dpy) gdk_window_remove_filter(nullptr, on_xevent, this);
}

bool FullscreenWatch::ours(Window w) const {
  return gdk_x11_window_lookup_for_display(gdk, w) != nullptr;
}

std::vector<Atom> FullscreenWatch::atoms(Window w, Atom property) {
  std::vector<Atom> out;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  gdk_x11_display_error_trap_push(gdk);
  const int status =
      XGetWindowProperty(dpy, w, property, 0, 1024, False, XA_ATOM, &type, &format, &count, &after, &data);
  gdk_x11_display_error_trap_pop_ignored(gdk);
  if (status == Success && data && type == XA_ATOM && format == 32) {
    const auto* values = reinterpret_cast<const unsigned long*>(data);  // format 32 comes as longs
    out.assign(values, values + count);
  }
  if (data) XFree(data);
  return out;
}

Window FullscreenWatch::active_window() {
  if (!polling) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Window found = 0;
    gdk_x11_display_error_trap_push(gdk);
    if (XGetWindowProperty(dpy, root, net_active, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                           &data) == Success &&
        data && type == XA_WINDOW && format == 32 && count == 1) {
      found = static_cast<Window>(*reinterpret_cast<const unsigned long*>(data));
    }
    gdk_x11_display_error_trap_pop_ignored(gdk);
    if (data) XFree(data);
    return found;
  }
  // Without the hint, the top-level window that holds the input focus.
  Window focus = 0;
  int revert = 0;
  gdk_x11_display_error_trap_push(gdk);
  XGetInputFocus(dpy, &focus, &revert);
  Window w = focus;
  while (w != 0 && w != PointerRoot && w != root) {
    Window parent = 0, root_return = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(dpy, w, &root_return, &parent, &children, &n)) {
      w = 0;
      break;
    }
    if (children) XFree(children);
    if (parent == root) break;
    w = parent;
  }
  if (w != 0 && w != PointerRoot && w != root) w = client_of(w);
  gdk_x11_display_error_trap_pop_ignored(gdk);
  return w == PointerRoot || w == root ? 0 : w;
}

// A window manager's frame holds the application's window, the one with WM_STATE, a level or two down.
Window FullscreenWatch::client_of(Window top) {
  const Atom wm_state = XInternAtom(dpy, "WM_STATE", False);
  std::vector<Window> level{top};
  for (int depth = 0; depth < 3 && !level.empty(); ++depth) {
    std::vector<Window> next;
    for (Window w : level) {
      Atom type = 0;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      const bool has = XGetWindowProperty(dpy, w, wm_state, 0, 0, False, AnyPropertyType, &type, &format,
                                          &count, &after, &data) == Success &&
                       type != None;
      if (data) XFree(data);
      if (has) return w;
      Window root_return = 0, parent = 0;
      Window* children = nullptr;
      unsigned int n = 0;
      if (XQueryTree(dpy, w, &root_return, &parent, &children, &n) && children) {
        next.insert(next.end(), children, children + n);
        XFree(children);
      }
    }
    level = std::move(next);
  }
  return top;
}

// The window's frame on the screen, in the X server's (physical) pixels.
std::optional<PhysicalRect> FullscreenWatch::frame(Window w) {
  XWindowAttributes attrs{};
  Window child = 0;
  int x = 0, y = 0;
  gdk_x11_display_error_trap_push(gdk);
  const bool ok = XGetWindowAttributes(dpy, w, &attrs) && attrs.map_state == IsViewable &&
                  XTranslateCoordinates(dpy, w, root, 0, 0, &x, &y, &child);
  gdk_x11_display_error_trap_pop_ignored(gdk);
  if (!ok || attrs.width <= 0 || attrs.height <= 0) return std::nullopt;
  return PhysicalRect{x, y, static_cast<uint32_t>(attrs.width), static_cast<uint32_t>(attrs.height)};
}

void FullscreenWatch::follow(Window next) {
  if (next != 0 && ours(next)) next = 0;  // the shell's own windows are never the full-screen application
  if (next != active) {
    gdk_x11_display_error_trap_push(gdk);
    // Only our own interest in the window changes; other clients keep theirs.
    if (active != 0) XSelectInput(dpy, active, NoEventMask);
    if (next != 0) XSelectInput(dpy, next, PropertyChangeMask | StructureNotifyMask);
    gdk_x11_display_error_trap_pop_ignored(gdk);
    active = next;
  }
  evaluate();
}

void FullscreenWatch::evaluate() {
  FullscreenReport r{.known = true, .windows = {}};
  if (active != 0) {
    const auto state = atoms(active, net_state);
    const bool full = std::find(state.begin(), state.end(), net_fullscreen) != state.end();
    const bool hidden = std::find(state.begin(), state.end(), net_hidden) != state.end();
    if (full && !hidden) {
      if (auto bounds = frame(active)) r.windows.push_back(FullscreenWindow{.id = active, .bounds = *bounds});
    }
  }
  report(r);
}

void FullscreenWatch::report(const FullscreenReport& r) {
  if (last && *last == r) return;
  last = r;
  // Outside the X event filter: the shell shows and hides windows in answer.
  impl->host->post_main([impl = impl, r] {
    if (impl->callbacks.fullscreen) impl->callbacks.fullscreen(r);
  });
}

void FullscreenWatch::begin() {
  // Through XWayland the windows of native Wayland applications are invisible: say so, and watch nothing.
  if (needs_x11_backend(std::getenv("WAYLAND_DISPLAY"), std::getenv("XDG_SESSION_TYPE"), nullptr)) {
    report(FullscreenReport{.known = false, .windows = {}});
    return;
  }
  if (!gdk || !GDK_IS_X11_DISPLAY(gdk)) return;
  dpy = gdk_x11_display_get_xdisplay(gdk);
  root = DefaultRootWindow(dpy);
  net_active = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
  net_state = XInternAtom(dpy, "_NET_WM_STATE", False);
  net_fullscreen = XInternAtom(dpy, "_NET_WM_STATE_FULLSCREEN", False);
  net_hidden = XInternAtom(dpy, "_NET_WM_STATE_HIDDEN", False);
  net_frame = XInternAtom(dpy, "_NET_FRAME_EXTENTS", False);
  net_supported = XInternAtom(dpy, "_NET_SUPPORTED", False);

  const auto supported = atoms(root, net_supported);
  polling = std::find(supported.begin(), supported.end(), net_active) == supported.end();

  gdk_window_add_filter(nullptr, on_xevent, this);
  // GDK listens to the root window's properties already; adding to its mask keeps what it asked for.
  XWindowAttributes attrs{};
  if (XGetWindowAttributes(dpy, root, &attrs))
    XSelectInput(dpy, root, attrs.your_event_mask | PropertyChangeMask);
  if (polling) {
    std::cerr << "the window manager keeps no _NET_ACTIVE_WINDOW: looking for full-screen windows every "
              << kPollSeconds << " s\n";
    poll_source = g_timeout_add_seconds(kPollSeconds, on_poll, this);
  }
  follow(active_window());
}

void GtkHost::Impl::start_fullscreen_watch() {
  if (fullscreen_watch || !callbacks.fullscreen) return;
  auto watch = std::make_shared<FullscreenWatch>();
  watch->impl = this;
  watch->gdk = gdk_display_get_default();
  watch->begin();
  fullscreen_watch = std::move(watch);
}

}  // namespace wispkins::gtk
