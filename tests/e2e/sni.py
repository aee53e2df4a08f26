"""A desktop panel's side of the StatusNotifierItem tray, for the end-to-end session.

  python3 sni.py watch   runs a StatusNotifierWatcher on the session bus (DBUS_SESSION_BUS_ADDRESS) that
                         claims a host is present and prints "registered SENDER SERVICE" for each item.
  python3 sni.py item RRGGBB   registers a plain item with the session's watcher, its icon a square of that
                         colour, and prints "ready", then one line per click a panel sends it:
                         "activate X Y", "secondary-activate X Y", "context-menu X Y".
The rest is what a panel does with a registered item: read its properties, click it, read and use its menu."""
import sys

from gi.repository import Gio, GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"

WATCHER_XML = """<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
</interface></node>"""


def watch():
    items = []
    node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)

    def method(conn, sender, path, iface, name, params, invocation):
        if name == "RegisterStatusNotifierItem":
            (service,) = params.unpack()
            items.append(service)
            print(f"registered {sender} {service}", flush=True)
            conn.emit_signal(None, path, iface, "StatusNotifierItemRegistered", GLib.Variant("(s)", (service,)))
        invocation.return_value(None)

    def prop(conn, sender, path, iface, name):
        return {"RegisteredStatusNotifierItems": GLib.Variant("as", items),
                "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
                "ProtocolVersion": GLib.Variant("i", 0)}[name]

    loop = GLib.MainLoop()

    def acquired(conn, name):
        print("ready", flush=True)

    def lost(conn, name):
        print("name lost", flush=True)
        loop.quit()

    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    bus.register_object("/StatusNotifierWatcher", node.interfaces[0], method, prop, None)
    Gio.bus_own_name_on_connection(bus, WATCHER, Gio.BusNameOwnerFlags.DO_NOT_QUEUE, acquired, lost)
    loop.run()


ITEM_XML = """<node><interface name="org.kde.StatusNotifierItem">
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/>
  </method>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/>
  </method>
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
</interface></node>"""


def item(colour):
    """A stand-in application's tray item: it answers what a panel reads and reports the clicks."""
    rgb = bytes.fromhex(colour)
    size = 32
    pixmap = [(size, size, (bytes([0xff]) + rgb) * size * size)]  # opaque ARGB, in network byte order
    node = Gio.DBusNodeInfo.new_for_xml(ITEM_XML)
    names = {"Activate": "activate", "SecondaryActivate": "secondary-activate", "ContextMenu": "context-menu"}

    def method(conn, sender, path, iface, name, params, invocation):
        if name in names:
            x, y = params.unpack()
            print(f"{names[name]} {x} {y}", flush=True)
        invocation.return_value(None)

    def prop(conn, sender, path, iface, name):
        return {"Category": GLib.Variant("s", "ApplicationStatus"), "Id": GLib.Variant("s", "e2e-item"),
                "Title": GLib.Variant("s", "e2e item"), "Status": GLib.Variant("s", "Active"),
                "ItemIsMenu": GLib.Variant("b", False), "IconName": GLib.Variant("s", ""),
                "IconPixmap": GLib.Variant("a(iiay)", pixmap)}[name]

    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    bus.register_object("/StatusNotifierItem", node.interfaces[0], method, prop, None)
    bus.call_sync(WATCHER, "/StatusNotifierWatcher", WATCHER, "RegisterStatusNotifierItem",
                  GLib.Variant("(s)", (bus.get_unique_name(),)), None, Gio.DBusCallFlags.NONE, 5000, None)
    print("ready", flush=True)
    GLib.MainLoop().run()


class Panel:
    """The panel's calls to one registered item, over the session's bus."""

    def __init__(self, address, service):
        flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
                 Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
        self.bus = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)
        self.service = service

    def close(self):
        self.bus.close_sync(None)

    def call(self, path, iface, method, args=None, reply=None):
        result = self.bus.call_sync(self.service, path, iface, method, args,
                                    GLib.VariantType(reply) if reply else None, Gio.DBusCallFlags.NONE, 5000, None)
        return result.unpack() if result is not None else None

    def owner(self):
        (owner,) = self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "GetNameOwner", GLib.Variant("(s)", (self.service,)), None,
                                      Gio.DBusCallFlags.NONE, 5000, None).unpack()
        return owner

    def properties(self):
        (props,) = self.call("/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll",
                             GLib.Variant("(s)", (ITEM,)), "(a{sv})")
        return props

    def activate(self, x=10, y=10):
        self.call("/StatusNotifierItem", ITEM, "Activate", GLib.Variant("(ii)", (x, y)))

    def context_menu(self, x=10, y=10):
        self.call("/StatusNotifierItem", ITEM, "ContextMenu", GLib.Variant("(ii)", (x, y)))

    def menu_layout(self, menu_path):
        """The menu's entries in order: (id, properties) for each child of the root."""
        revision, (root_id, root_props, children) = self.call(
            menu_path, MENU, "GetLayout", GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        return [(child[0], child[1]) for child in children]

    def click_menu(self, menu_path, item_id):
        self.call(menu_path, MENU, "Event",
                  GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("s", ""), 0)))


if __name__ == "__main__":
    if sys.argv[1:] == ["watch"]:
        watch()
    elif len(sys.argv) == 3 and sys.argv[1] == "item":
        item(sys.argv[2])
    else:
        sys.exit(__doc__)
