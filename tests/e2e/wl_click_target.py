"""A native Wayland window for the end-to-end runs on a Wayland compositor: it fills what the compositor gives
it with one colour and prints one line per pointer press ("press X Y BUTTON", window coordinates), pointer
entry ("enter"), and keyboard focus change ("focus in" / "focus out"). Its first line is "ready NAME"."""
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402


def say(*words):
    print(*words, flush=True)


def main():
    name, colour = sys.argv[1], sys.argv[2]
    kind = type(Gdk.Display.get_default()).__name__
    if "Wayland" not in kind:  # through XWayland it would prove nothing
        say("not-wayland", kind)
        return 1
    window = Gtk.Window(title=name)
    window.set_default_size(400, 300)
    css = Gtk.CssProvider()
    css.load_from_data(f"window {{ background: #{colour}; }}".encode())
    Gtk.StyleContext.add_provider_for_screen(window.get_screen(), css, Gtk.STYLE_PROVIDER_PRIORITY_APPLICATION)
    window.add_events(Gdk.EventMask.BUTTON_PRESS_MASK | Gdk.EventMask.ENTER_NOTIFY_MASK)
    window.connect("button-press-event", lambda _w, e: say("press", int(e.x), int(e.y), e.button) or False)
    window.connect("enter-notify-event", lambda _w, e: say("enter") or False)
    window.connect("focus-in-event", lambda *_: say("focus", "in") or False)
    window.connect("focus-out-event", lambda *_: say("focus", "out") or False)
    window.connect("destroy", Gtk.main_quit)
    window.connect("map-event", lambda *_: say("ready", name) or False)
    window.show_all()
    Gtk.main()
    return 0


if __name__ == "__main__":
    sys.exit(main())
