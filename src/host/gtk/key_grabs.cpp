/*
 * Registers system-wide shortcuts by grabbing keys on the X11 root window and calls a handler on
 * press and release. Adding one turns it into a keycode and modifier mask, grabs that and stores
 * an entry under its canonical name; the first success also installs a GDK event filter. The
 * filter passes key events to on_key, which matches them against the same entries and uses their
 * pressed flag to pair presses with releases. Without an X11 display adding fails.
 */
#include "host/gtk/key_grabs.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#undef Status  // Xlib's macro would hide the result type of the same name

#include <array>
#include <vector>

namespace wispkins::gtk {
namespace {

// A grab only matches the exact modifier state, so every combination of the lock modifiers (Caps Lock and,
// on common keymaps, Num Lock as Mod2) is grabbed too.
constexpr std::array<unsigned, 4> kLockVariants = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
// on_key compares only these bits, so an active lock key does not prevent a match.
constexpr unsigned kRelevant = ControlMask | ShiftMask | Mod1Mask | Mod4Mask;

unsigned x_mask(unsigned modifiers) {
  unsigned mask = 0;
  if (modifiers & kModifierControl) mask |= ControlMask;
  if (modifiers & kModifierShift) mask |= ShiftMask;
  if (modifiers & kModifierAlt) mask |= Mod1Mask;
  if (modifiers & kModifierSuper) mask |= Mod4Mask;
  return mask;
}

::Display* x_display() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  return GDK_DISPLAY_XDISPLAY(display);
}

GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
  auto* event = static_cast<XEvent*>(native);
  if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
  auto* self = static_cast<KeyGrabs*>(data);
  return self->on_key(event->type == KeyPress, event->xkey.keycode, event->xkey.state) ? GDK_FILTER_REMOVE
                                                                                       : GDK_FILTER_CONTINUE;
}

}  // namespace

KeyGrabs::KeyGrabs() = default;

KeyGrabs::~KeyGrabs() {
  if (filter_installed_) gdk_window_remove_filter(nullptr, filter, this);
}

bool KeyGrabs::grab(unsigned keycode, unsigned mask, bool on) {
  ::Display* dpy = x_display();
  if (!dpy) return false;
  GdkDisplay* display = gdk_display_get_default();
  const Window root = DefaultRootWindow(dpy);
  gdk_x11_display_error_trap_push(display);
  // Control and Shift make mask 5, which is grabbed as 5, 7, 21 and 23.
  for (unsigned lock : kLockVariants) {
    if (on) {
      XGrabKey(dpy, static_cast<int>(keycode), mask | lock, root, False, GrabModeAsync, GrabModeAsync);
    } else {
      XUngrabKey(dpy, static_cast<int>(keycode), mask | lock, root);
    }
  }
  // Grab errors arrive asynchronously; the sync brings them in while the trap is still set.
  XSync(dpy, False);
  return gdk_x11_display_error_trap_pop(display) == 0;
}

Status KeyGrabs::add(const Accelerator& shortcut, std::function<void(ShortcutState)> handler) {
  ::Display* dpy = x_display();
  if (!dpy) return fail("global shortcuts need an X11 display");
  const std::string key = shortcut.canonical();
  if (entries_.contains(key)) return fail("shortcut " + key + " is already registered");
  const KeyCode keycode = XKeysymToKeycode(dpy, shortcut.code);
  if (keycode == 0) return fail("the keyboard has no key for " + shortcut.key);
  const unsigned mask = x_mask(shortcut.modifiers);
  if (!grab(keycode, mask, true)) {
    // Some of the four variants may have succeeded, so all are released.
    grab(keycode, mask, false);
    return fail("shortcut " + key + " is taken by another program");
  }
  if (!filter_installed_) {
    Bool supported = False;
    // Asks for auto-repeat without releases in between, so that a held key does not look like
    // repeated strokes.
    XkbSetDetectableAutoRepeat(dpy, True, &supported);
    gdk_window_add_filter(nullptr, filter, this);
    filter_installed_ = true;
  }
  entries_[key] = Entry{keycode, mask, std::move(handler), false};
  return {};
}

Status KeyGrabs::remove(const Accelerator& shortcut) {
  const auto it = entries_.find(shortcut.canonical());
  if (it == entries_.end()) return fail("shortcut " + shortcut.canonical() + " is not registered");
  grab(it->second.keycode, it->second.mask, false);
  entries_.erase(it);
  return {};
}

bool KeyGrabs::on_key(bool press, unsigned keycode, unsigned state) {
  for (auto& [name, entry] : entries_) {
    if (entry.keycode != keycode) continue;
    if (press) {
      if ((state & kRelevant) != entry.mask) continue;
      if (entry.pressed) return true;  // auto-repeat
      entry.pressed = true;
      // The copy outlives its entry, and returning right after the call means the loop never
      // continues over a changed map.
      auto handler = entry.handler;  // the handler may unregister its own shortcut
      if (handler) handler(ShortcutState::Pressed);
      return true;
    }
    // Modifiers are not compared on release, as the user may let go of them before the key.
    if (!entry.pressed) continue;
    entry.pressed = false;
    auto handler = entry.handler;
    if (handler) handler(ShortcutState::Released);
    return true;
  }
  return false;
}

}  // namespace wispkins::gtk
