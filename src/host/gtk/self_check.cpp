// The GTK host's own checks for the self-check: what the X server itself says of the stage windows, which
// the seam only reports through GDK's bookkeeping.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#undef Status  // Xlib's macro would hide the result type of the same name

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "host/gtk/gtk_host_impl.h"

namespace wispkins::gtk {
namespace {

std::string rect_text(int x, int y, unsigned w, unsigned h) {
  return std::to_string(w) + "x" + std::to_string(h) + " at " + std::to_string(x) + "," + std::to_string(y);
}

// Number of input-shape rectangles of the window, as the server keeps them.
int input_rectangles(::Display* x, Window window) {
  int count = 0;
  int ordering = 0;
  XRectangle* rects = XShapeGetRectangles(x, window, ShapeInput, &count, &ordering);
  if (rects) XFree(rects);
  return count;
}

// The atoms of a window's _NET_WM_STATE.
std::vector<Atom> wm_state(::Display* x, Window window) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::vector<Atom> atoms;
  if (XGetWindowProperty(x, window, XInternAtom(x, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &type,
                         &format, &count, &after, &data) == Success &&
      data && format == 32) {
    const auto* list = reinterpret_cast<const Atom*>(data);
    atoms.assign(list, list + count);
  }
  if (data) XFree(data);
  return atoms;
}

// The window's _NET_WM_DESKTOP, or nothing when it has none.
std::optional<unsigned long> wm_desktop(::Display* x, Window window) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::optional<unsigned long> desktop;
  if (XGetWindowProperty(x, window, XInternAtom(x, "_NET_WM_DESKTOP", False), 0, 1, False, XA_CARDINAL, &type,
                         &format, &count, &after, &data) == Success &&
      data && format == 32 && count == 1) {
    // Xlib hands 32-bit items over as longs, sign-extended on 64-bit machines.
    desktop = *reinterpret_cast<const unsigned long*>(data) & 0xFFFFFFFFul;
  }
  if (data) XFree(data);
  return desktop;
}

// Whether a window manager that follows the EWMH runs (it sets _NET_SUPPORTING_WM_CHECK on the root).
bool window_manager_runs(::Display* x) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const bool found =
      XGetWindowProperty(x, DefaultRootWindow(x), XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False), 0, 1,
                         False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
      data && count == 1;
  if (data) XFree(data);
  return found;
}

}  // namespace

std::vector<CheckResult> GtkHost::platform_checks(const std::vector<std::string>& labels) {
  std::vector<CheckResult> results;
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) {
    results.push_back({"X11 display", "the shell does not run on an X11 display"});
    return results;
  }
  ::Display* x = GDK_DISPLAY_XDISPLAY(display);
  const auto listed = displays();
  const bool managed = window_manager_runs(x);
  const Atom above = XInternAtom(x, "_NET_WM_STATE_ABOVE", False);

  for (std::size_t i = 0; i < labels.size(); ++i) {
    const std::string& label = labels[i];
    StageWindow* w = find(label);
    GdkWindow* gdk_window = w ? gtk_widget_get_window(w->window) : nullptr;
    if (!gdk_window) {
      results.push_back({"X11 window, " + label, "the window has no X window"});
      continue;
    }
    const Window window = GDK_WINDOW_XID(gdk_window);
    gdk_display_sync(display);

    // Where the server has the window, against the display the check placed it on.
    XWindowAttributes attributes{};
    int left = 0;
    int top = 0;
    Window child = 0;
    std::string problem;
    if (!XGetWindowAttributes(x, window, &attributes) ||
        !XTranslateCoordinates(x, window, DefaultRootWindow(x), 0, 0, &left, &top, &child)) {
      problem = "the server does not know the window";
    } else if (listed && i < listed->size()) {
      const Display& d = (*listed)[i];
      if (left != d.x || top != d.y || static_cast<uint32_t>(attributes.width) != d.w ||
          static_cast<uint32_t>(attributes.height) != d.h) {
        problem = "the server has it " +
                  rect_text(left, top, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height)) +
                  ", the display is " + rect_text(d.x, d.y, d.w, d.h);
      }
    }
    results.push_back({"X11 frame, " + label, problem});

    // A transparent stage needs a visual with alpha.
    results.push_back(
        {"X11 visual with alpha, " + label,
         attributes.depth == 32 ? "" : "the window's depth is " + std::to_string(attributes.depth)});

    // Pass-through is an empty input shape; receiving clicks is the window's whole area again.
    problem.clear();
    if (auto through = set_ignore_cursor_events(label, true); !through) {
      problem = through.error();
    } else {
      gdk_display_sync(display);
      const int while_through = input_rectangles(x, window);
      (void)set_ignore_cursor_events(label, false);
      gdk_display_sync(display);
      const int after = input_rectangles(x, window);
      if (while_through != 0) {
        problem = "passing the pointer through leaves " + std::to_string(while_through) + " input rectangles";
      } else if (after == 0) {
        problem = "taking the pointer again leaves the input shape empty";
      }
    }
    results.push_back({"X11 input shape switching, " + label, problem});

    // What the window manager made of the hints; only where one runs. Every desktop is _NET_WM_DESKTOP
    // 0xFFFFFFFF (the sticky state is about scrolling viewports, which not every manager sets with it).
    if (managed) {
      const auto state = wm_state(x, window);
      const auto desktop = wm_desktop(x, window);
      problem.clear();
      if (std::find(state.begin(), state.end(), above) == state.end()) {
        problem = "_NET_WM_STATE lacks _NET_WM_STATE_ABOVE";
      } else if (!desktop || *desktop != 0xFFFFFFFFul) {
        problem =
            desktop ? "_NET_WM_DESKTOP is " + std::to_string(*desktop) : "the window has no _NET_WM_DESKTOP";
      }
      results.push_back({"window manager keeps it above and on every desktop, " + label, problem});
    }
  }
  return results;
}

}  // namespace wispkins::gtk
