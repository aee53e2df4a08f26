// The tray icon. Desktops that show StatusNotifierItems (KDE Plasma, GNOME with the AppIndicator
// extension, most panels of today) find it on the session bus; X11 system trays get the XEmbed icon.
#include "host/gtk/tray.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>
#undef Status  // Xlib's macro would hide the result type of the same name

#include <iostream>

namespace wispkins::gtk {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";

// GDBus checks incoming calls against this description before it invokes the handlers. A property
// added here also needs a branch in on_item_property, or reading it ends in the unknown-property
// error.
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
  </interface>
</node>)xml";

}  // namespace

// Everything the tray's callbacks share. Signal handlers and D-Bus callbacks hold a raw pointer to
// it, so it lives on the heap: its address stays the same when create hands the unique_ptr to the
// Tray. The destructor has to detach those callbacks before the object goes.
struct Tray::State {
  TraySettings settings;
  std::function<void(const TrayEvent&)> on_tray;
  std::function<void(const std::string&)> on_menu;

  GtkWidget* menu = nullptr;        // the menu as the XEmbed icon and ContextMenu show it
  GtkStatusIcon* xembed = nullptr;  // created the first time it is needed
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* node = nullptr;
  guint object_id = 0;
  guint name_id = 0;
  guint watch_id = 0;
  std::string service;  // the well-known name the item is found under
  // Registration needs both name_owned and watcher_present, which arrive in either order.
  bool name_owned = false;
  bool watcher_present = false;
  bool registered = false;    // the watcher accepted the item
  bool told_no_host = false;  // the diagnostic line is printed once per time without a host
  GCancellable* cancellable = nullptr;
  DbusmenuServer* menu_server = nullptr;
  DbusmenuMenuitem* menu_root = nullptr;

  void emit(TrayEvent::Kind kind, MouseButton button, ButtonState state) const {
    if (on_tray) on_tray(TrayEvent{kind, button, state});
  }

  // `button` also tells where the request came from. The D-Bus methods pass 0 and get the menu at
  // the pointer; a mouse button on the XEmbed icon passes its number and gets the menu placed at
  // the icon.
  void popup_menu(guint button, guint32 time) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (xembed && button != 0) {
      gtk_menu_popup(GTK_MENU(menu), nullptr, nullptr, gtk_status_icon_position_menu, xembed, button, time);
    } else {
      // At the pointer: what a tray host asking for the context menu expects.
      gtk_menu_popup(GTK_MENU(menu), nullptr, nullptr, nullptr, nullptr, button, time);
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

  // What the desktop shows changed: choose the item, the XEmbed icon, or neither with one line saying so.
  void update() {
    // Clearing told_no_host re-arms the diagnostic: if the watcher later vanishes and no system
    // tray is there, the line is printed once more.
    if (registered) {
      show_xembed(false);
      told_no_host = false;
      return;
    }
    show_xembed(true);
    // The XEmbed icon embeds itself whenever a system tray takes the screen; until then nothing shows it.
    if (!xembed_tray_present() && !told_no_host) {
      told_no_host = true;
      std::cerr << "no tray host: neither a StatusNotifierWatcher on the session bus nor an X11 system tray; "
                   "the tray icon appears when one starts\n";
    }
  }

  // An X11 system tray announces itself by owning a selection named after its screen, so for
  // screen 0 this looks for an owner of "_NET_SYSTEM_TRAY_S0". On a display that is not X11 the
  // Xlib calls would be invalid, hence the early return.
  static bool xembed_tray_present() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
    ::Display* x = GDK_DISPLAY_XDISPLAY(display);
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
    return XGetSelectionOwner(x, XInternAtom(x, selection.c_str(), False)) != None;
  }

  // Both are defined further down, because they refer to the callbacks declared in between.
  void show_xembed(bool visible);
  void maybe_register();
};

namespace {

// Builds a list holding one square image. Alpha moves from last to first in each pixel: the RGBA
// bytes 10 20 30 FF become FF 10 20 30. The indexing relies on create having checked that
// icon_rgba holds exactly side * side * 4 bytes.
GVariant* icon_pixmaps(const TraySettings& settings) {
  // ARGB32 in network byte order, as the item's pixmaps are defined.
  const size_t pixels = static_cast<size_t>(settings.icon_size) * settings.icon_size;
  std::string argb(pixels * 4, '\0');
  for (size_t i = 0; i < pixels; ++i) {
    argb[i * 4] = static_cast<char>(settings.icon_rgba[i * 4 + 3]);
    argb[i * 4 + 1] = static_cast<char>(settings.icon_rgba[i * 4]);
    argb[i * 4 + 2] = static_cast<char>(settings.icon_rgba[i * 4 + 1]);
    argb[i * 4 + 3] = static_cast<char>(settings.icon_rgba[i * 4 + 2]);
  }
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  const auto side = static_cast<gint32>(settings.icon_size);
  // The byte array is copied out of `argb`, so the local string may go. Each new variant is
  // floating and is taken over by the one that encloses it, so nothing is unreferenced here.
  g_variant_builder_add_value(
      &list, g_variant_new("(ii@ay)", side, side,
                           g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1)));
  return g_variant_builder_end(&list);
}

// The element type is passed explicitly because an array without children gives GLib nothing to
// infer it from.
GVariant* no_pixmaps() {
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

// Turns the tray host's calls into tray events or the menu. Scroll has no branch and does nothing,
// but it still reaches the reply at the end.
void on_item_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                    GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
  auto* state = static_cast<Tray::State*>(data);
  const std::string name(method);
  if (name == "Activate") {
    if (state->settings.menu_on_left_click) {
      state->popup_menu(0, GDK_CURRENT_TIME);
    } else {
      // The tray host calls this once the click is complete, so it is the release.
      state->emit(TrayEvent::Kind::Click, MouseButton::Left, ButtonState::Up);
    }
  } else if (name == "SecondaryActivate") {
    state->emit(TrayEvent::Kind::Click, MouseButton::Middle, ButtonState::Up);
  } else if (name == "ContextMenu") {
    state->popup_menu(0, GDK_CURRENT_TIME);
  }
  // Every invocation must be answered exactly once, which also releases it. A null value is the
  // empty reply, matching methods that declare no out arguments.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                           GError** error, gpointer data) {
  auto* state = static_cast<Tray::State*>(data);
  const TraySettings& s = state->settings;
  const std::string name(property);
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(s.id.c_str());
  if (name == "Title") return g_variant_new_string(s.tooltip.c_str());
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconPixmap") return icon_pixmaps(s);
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return no_pixmaps();
  if (name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName" ||
      name == "AttentionMovieName" || name == "IconThemePath") {
    return g_variant_new_string("");
  }
  if (name == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), s.tooltip.c_str(), "");
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (name == "Menu") return g_variant_new_object_path(kMenuPath);
  // A null return must come with `error` set; GDBus passes it on to the caller.
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return nullptr;
}

// There is no setter because the interface declares its properties read-only.
const GDBusInterfaceVTable kItemVTable = {on_item_method, on_item_property, nullptr, {}};

void on_registered(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  // This check has to come before `data` is touched. ~Tray cancels the call, but the callback
  // still runs later from the main loop, when the State is already freed.
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_error_free(error);
    return;  // the tray is gone
  }
  auto* state = static_cast<Tray::State*>(data);
  if (reply) {
    g_variant_unref(reply);
    state->registered = true;
  } else {
    std::cerr << "the StatusNotifierWatcher refused the tray icon: "
              << (error ? error->message : "unknown error") << "\n";
    g_clear_error(&error);
    state->registered = false;
  }
  state->update();
}

// Whichever of this and on_watcher_appeared runs second sends the registration; the first one
// finds the other condition unmet in maybe_register.
void on_name_acquired(GDBusConnection*, const gchar*, gpointer data) {
  auto* state = static_cast<Tray::State*>(data);
  state->name_owned = true;
  state->maybe_register();
}

// GDBus also calls this when the name could not be obtained in the first place. name_owned is
// still false then, so no loss is reported.
void on_name_lost(GDBusConnection*, const gchar* name, gpointer data) {
  auto* state = static_cast<Tray::State*>(data);
  if (state->name_owned) std::cerr << "lost the bus name " << name << " of the tray icon\n";
  state->name_owned = false;
}

void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
  auto* state = static_cast<Tray::State*>(data);
  state->watcher_present = true;
  state->maybe_register();
}

// GDBus also calls this soon after the watch starts if the watcher has no owner. That first call
// is what brings up the XEmbed icon on a desktop without a watcher, since create does not call
// update on its normal bus path.
void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
  auto* state = static_cast<Tray::State*>(data);
  state->watcher_present = false;
  state->registered = false;
  state->update();
}

// Serves clicks in a menu drawn by the tray host, while on_menu_item serves the GTK menu. Both
// read the id that create attached to the item, so on_menu gets the same id either way.
void on_dbusmenu_item(DbusmenuMenuitem* item, guint, gpointer data) {
  auto* state = static_cast<Tray::State*>(data);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "wispkins-id"));
  if (state->on_menu && id) state->on_menu(id);
}

void on_menu_item(GtkMenuItem* item, gpointer data) {
  auto* state = static_cast<Tray::State*>(data);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "wispkins-id"));
  if (state->on_menu && id) state->on_menu(id);
}

// Other buttons, such as 8 on a mouse with side buttons, give nullopt; the handlers then return
// FALSE and leave the event to GTK.
std::optional<MouseButton> button_of(guint button) {
  switch (button) {
    case 1:
      return MouseButton::Left;
    case 2:
      return MouseButton::Middle;
    case 3:
      return MouseButton::Right;
    default:
      return std::nullopt;
  }
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS  // GtkStatusIcon is the XEmbed icon that X11 system trays show

    // The press is reported as what it is; handling it keeps the icon from turning it into an activation.
    // The keyboard activation is not connected: a tray click is the left button's release.
    gboolean
    on_xembed_press(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
  auto* state = static_cast<Tray::State*>(data);
  const auto button = button_of(event->button);
  if (!button) return FALSE;
  // GDK sends the double press in addition to the ordinary ones. A left double click therefore
  // emits Click Down, Click Up, Click Down, DoubleClick Down, Click Up, provided
  // menu_on_left_click is off.
  if (event->type == GDK_2BUTTON_PRESS) {
    state->emit(TrayEvent::Kind::DoubleClick, *button, ButtonState::Down);
  } else if (event->type == GDK_BUTTON_PRESS) {
    state->emit(TrayEvent::Kind::Click, *button, ButtonState::Down);
  }
  // The right button falls through to the icon's own handling, which asks for the menu.
  return *button == MouseButton::Left;
}

gboolean on_xembed_release(GtkStatusIcon* icon, GdkEventButton* event, gpointer data) {
  auto* state = static_cast<Tray::State*>(data);
  const auto button = button_of(event->button);
  if (!button) return FALSE;
  // A press that was dragged off the icon and let go elsewhere is no click.
  GdkRectangle area{};
  // The right and bottom edges are exclusive: an icon at x = 100 with width 24 accepts 100 to 123,
  // and 124 is outside. If the geometry is unknown the test is skipped and the release counts as a
  // click.
  if (gtk_status_icon_get_geometry(icon, nullptr, &area, nullptr) &&
      (event->x_root < area.x || event->y_root < area.y || event->x_root >= area.x + area.width ||
       event->y_root >= area.y + area.height)) {
    return TRUE;
  }
  // In this mode the left release opens the menu and no Up event is emitted, though the press was
  // already reported as Down.
  if (*button == MouseButton::Left && state->settings.menu_on_left_click) {
    state->popup_menu(event->button, event->time);
    return TRUE;
  }
  state->emit(TrayEvent::Kind::Click, *button, ButtonState::Up);
  return TRUE;
}

void on_xembed_popup(GtkStatusIcon*, guint button, guint time, gpointer data) {
  static_cast<Tray::State*>(data)->popup_menu(button, time);
}

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace

// Creates the icon on the first request to show it and afterwards only toggles it. Hiding an icon
// that was never needed creates nothing, so a desktop whose watcher accepts the item at once never
// gets one.
void Tray::State::show_xembed(bool visible) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (!xembed) {
    if (!visible) return;
    const auto side = static_cast<int>(settings.icon_size);
    // g_bytes_new copies the pixels, the pixbuf keeps its own reference to the bytes, and the
    // status icon one to the pixbuf. That is why both local references are dropped right after
    // they are handed on. The last argument of the pixbuf call is the row length: 32 pixels make
    // 128 bytes.
    GBytes* bytes = g_bytes_new(settings.icon_rgba.data(), settings.icon_rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, side, side, side * 4);
    g_bytes_unref(bytes);
    xembed = gtk_status_icon_new_from_pixbuf(pixbuf);
    g_object_unref(pixbuf);
    gtk_status_icon_set_name(xembed, settings.id.c_str());
    gtk_status_icon_set_title(xembed, settings.tooltip.c_str());
    gtk_status_icon_set_tooltip_text(xembed, settings.tooltip.c_str());
    g_signal_connect(xembed, "button-press-event", G_CALLBACK(on_xembed_press), this);
    g_signal_connect(xembed, "button-release-event", G_CALLBACK(on_xembed_release), this);
    g_signal_connect(xembed, "popup-menu", G_CALLBACK(on_xembed_popup), this);
  }
  gtk_status_icon_set_visible(xembed, visible);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

// Asks the watcher to list the item under its well-known name. It does nothing until the name is
// owned and a watcher is present, and it runs again for each watcher that appears, so a restarted
// panel is told anew. The call is asynchronous with a timeout of 5000 ms; on_registered receives
// the outcome.
void Tray::State::maybe_register() {
  if (!name_owned || !watcher_present) return;
  g_dbus_connection_call(bus, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", service.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                         cancellable, on_registered, this);
}

// Only a malformed icon makes this fail. A missing bus, or an item that cannot be exported, still
// yields a Tray, which then relies on the XEmbed icon. After the early exits, the choice between
// item and icon is left to the callbacks on the main loop.
Result<std::unique_ptr<Tray>> Tray::create(const TraySettings& settings, GDBusConnection* bus,
                                           std::function<void(const TrayEvent&)> on_tray,
                                           std::function<void(const std::string& menu_id)> on_menu) {
  // The size_t keeps the product below from being computed in a narrower type. An icon with side
  // 32 must have exactly 4096 bytes.
  const size_t side = settings.icon_size;
  if (side == 0 || settings.icon_rgba.size() != side * side * 4) {
    return fail("tray icon must be a square RGBA image");
  }
  auto state = std::make_unique<State>();
  state->settings = settings;
  state->on_tray = std::move(on_tray);
  state->on_menu = std::move(on_menu);

  GtkWidget* menu = gtk_menu_new();
  for (const MenuEntry& entry : settings.menu) {
    GtkWidget* item = nullptr;
    if (entry.separator) {
      item = gtk_separator_menu_item_new();
    } else {
      item = gtk_menu_item_new_with_label(entry.text.c_str());
      // The item owns its copy of the id and frees it with itself, so the handler does not depend
      // on the caller's settings.
      g_object_set_data_full(G_OBJECT(item), "wispkins-id", g_strdup(entry.id.c_str()), g_free);
      g_signal_connect(item, "activate", G_CALLBACK(on_menu_item), state.get());
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  // State takes a reference of its own, which the destructor drops.
  state->menu = GTK_WIDGET(g_object_ref_sink(menu));

  if (!bus) {
    state->update();
    return std::unique_ptr<Tray>(new Tray(std::move(state)));
  }
  state->bus = G_DBUS_CONNECTION(g_object_ref(bus));
  state->cancellable = g_cancellable_new();

  GError* error = nullptr;
  state->node = g_dbus_node_info_new_for_xml(kItemXml, &error);
  if (state->node) {
    // The object is exported before the name is requested, so a watcher that hears of the item can
    // read its properties straight away.
    state->object_id = g_dbus_connection_register_object(bus, kItemPath, state->node->interfaces[0],
                                                         &kItemVTable, state.get(), nullptr, &error);
  }
  // An id of 0 covers both failures, a description that did not parse and a refused registration.
  // What was obtained up to here stays in State and is released by the destructor.
  if (!state->object_id) {
    std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    std::cerr << "the tray icon is not offered on the session bus: " << text << "\n";
    state->update();
    return std::unique_ptr<Tray>(new Tray(std::move(state)));
  }

  // The same entries for hosts that draw the menu themselves.
  state->menu_server = dbusmenu_server_new(kMenuPath);
  state->menu_root = dbusmenu_menuitem_new();
  for (const MenuEntry& entry : settings.menu) {
    DbusmenuMenuitem* item = dbusmenu_menuitem_new();
    if (entry.separator) {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
    } else {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, entry.text.c_str());
      g_object_set_data_full(G_OBJECT(item), "wispkins-id", g_strdup(entry.id.c_str()), g_free);
      g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_dbusmenu_item),
                       state.get());
    }
    dbusmenu_menuitem_child_append(state->menu_root, item);
    // The root keeps its own reference to each child, so the local one is dropped.
    g_object_unref(item);
  }
  dbusmenu_server_set_root(state->menu_server, state->menu_root);

  // The process id keeps several running processes apart: process 4242 asks for
  // "org.kde.StatusNotifierItem-4242-1". With DO_NOT_QUEUE a name already taken leads to
  // on_name_lost instead of a wait for it.
  state->service = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
  state->name_id =
      g_bus_own_name_on_connection(bus, state->service.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                   on_name_acquired, on_name_lost, state.get(), nullptr);
  // Follows the watcher for the whole run: a panel that starts (or restarts) later gets the item.
  state->watch_id =
      g_bus_watch_name_on_connection(bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared,
                                     on_watcher_vanished, state.get(), nullptr);
  return std::unique_ptr<Tray>(new Tray(std::move(state)));
}

Tray::Tray(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Detaches the callbacks first and frees what they use afterwards. The ids and pointers are tested
// because create may have returned early, without a bus or without an exported item. The bus
// reference goes last, since unregistering the object still needs the connection.
Tray::~Tray() {
  State& s = *state_;
  if (s.cancellable) {
    // A registration still in flight now finishes as cancelled, which is how on_registered knows
    // to leave the State alone.
    g_cancellable_cancel(s.cancellable);
    g_object_unref(s.cancellable);
  }
  if (s.watch_id) g_bus_unwatch_name(s.watch_id);
  if (s.name_id) g_bus_unown_name(s.name_id);
  if (s.object_id) g_dbus_connection_unregister_object(s.bus, s.object_id);
  if (s.node) g_dbus_node_info_unref(s.node);
  if (s.menu_server) g_object_unref(s.menu_server);
  if (s.menu_root) g_object_unref(s.menu_root);
  if (s.xembed) g_object_unref(s.xembed);
  if (s.menu) g_object_unref(s.menu);
  if (s.bus) g_object_unref(s.bus);
}

}  // namespace wispkins::gtk
