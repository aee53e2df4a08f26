#!/usr/bin/python3
"""A pointer and keyboard for a headless mutter, through its remote desktop interface on the session bus,
driven line by line from standard input like e2e_wl_input (same commands, same "ok" answers):
  move X Y | press CODE | release CODE | click CODE | key CODE press|release | sync
Mutter ends a remote desktop session when the connection that made it closes, so one process holds it.
Absolute motion would need a screen cast stream (and so PipeWire); the pointer is moved relatively instead,
from the top-left corner it is first pushed into, and mutter applies no acceleration to it.
Usage: mutter_input.py LAYOUT_X LAYOUT_Y LAYOUT_W LAYOUT_H"""
import sys
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.gnome.Mutter.RemoteDesktop"
SESSION = NAME + ".Session"


def main():
    x0, y0, width, height = (int(a) for a in sys.argv[1:5])
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def call(path, interface, method, args=None):
        return bus.call_sync(NAME, path, interface, method, args, None, Gio.DBusCallFlags.NONE, 5000, None)

    (path,) = call("/org/gnome/Mutter/RemoteDesktop", NAME, "CreateSession").unpack()
    call(path, SESSION, "Start")

    def relative(dx, dy):
        call(path, SESSION, "NotifyPointerMotionRelative", GLib.Variant("(dd)", (float(dx), float(dy))))

    # Into the corner: the pointer stops at the layout's edge, so its place is known from here on.
    # The first event of each kind makes mutter create that virtual device, and events that come before the
    # device is set up are lost: one of each first (a Shift tap, while no window has the keyboard yet), a pause.
    relative(-4 * (width + abs(x0)), -4 * (height + abs(y0)))
    for state in (True, False):
        call(path, SESSION, "NotifyKeyboardKeycode", GLib.Variant("(ub)", (42, state)))
    time.sleep(0.5)
    relative(-4 * (width + abs(x0)), -4 * (height + abs(y0)))
    at = [x0, y0]
    print("ready", flush=True)
    for line in sys.stdin:
        parts = line.split()
        if not parts:
            continue
        try:
            verb = parts[0]
            if verb == "move" and len(parts) == 3:
                x, y = int(parts[1]), int(parts[2])
                if not (x0 <= x <= x0 + width and y0 <= y <= y0 + height):
                    raise ValueError("outside the layout")
                relative(x - at[0], y - at[1])
                at[:] = [x, y]
            elif verb in ("press", "release", "click") and len(parts) == 2:
                code = int(parts[1])
                for state in {"press": [True], "release": [False], "click": [True, False]}[verb]:
                    call(path, SESSION, "NotifyPointerButton", GLib.Variant("(ib)", (code, state)))
            elif verb == "key" and len(parts) == 3 and parts[2] in ("press", "release"):
                call(path, SESSION, "NotifyKeyboardKeycode", GLib.Variant("(ub)", (int(parts[1]),
                                                                                  parts[2] == "press")))
            elif verb != "sync":
                raise ValueError("unknown command")
            # Every call above is answered once mutter has queued the event; a round trip on the bus orders it
            # before whatever the caller asks next.
            bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Peer", "Ping",
                          None, None, Gio.DBusCallFlags.NONE, 5000, None)
            print("ok", flush=True)
        except (ValueError, GLib.Error) as e:
            print(f"error: {e}: {line.strip()}", flush=True)
    call(path, SESSION, "Stop")


if __name__ == "__main__":
    main()
