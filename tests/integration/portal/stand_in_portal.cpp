// A desktop portal for the tests, on the bus of DBUS_SESSION_BUS_ADDRESS: global shortcut sessions and binds,
// answered at once, recorded, and key presses sent on command. Prints "ready" once it owns the portal's name.
//
//   stand_in_portal [--answer=grant|decline|none|silent] [--no-global-shortcuts] [--version=N]
//
// --answer: how a bind is answered: every shortcut bound, declined by the user (response 1), answered with no
// shortcut bound, or never answered. --no-global-shortcuts: a portal without that interface.
//
// Control interface org.wispkins.test.StandInPortal at /org/wispkins/test:
//   Binds() -> a(ssss): each shortcut asked for: session, id, preferred trigger, description
//   Sessions() -> as: the sessions open now;  AppId() -> s: what the registry was told
//   ClosedRequests() -> u: requests the client took back
//   Press(s session, s id) / Release(s session, s id): the key went down / up, also for a closed session
#include <gio/gio.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Plays the portal's side of the request pattern: a method call returns the path of a request, and
// the outcome follows as a Response signal from that path. GDBus hands incoming method calls to
// on_call(), which picks the handler by interface and then by method name. The state lives in the
// one global portal, which main() fills from the arguments before it registers the objects; calls
// are then handled one at a time by the main loop, so there is no locking. Sessions and unanswered
// requests are bus objects of their own, registered when they arise and unregistered by their
// Close method.
constexpr const char* kPath = "/org/freedesktop/portal/desktop";

// GDBus checks each call against this description and itself rejects unknown methods and wrong
// argument types. The handlers rely on that and unpack their arguments without checking them, so a
// method added here also needs its branch in on_call().
constexpr const char* kPortalXml = R"xml(<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="BindShortcuts">
      <arg type="o" direction="in"/><arg type="a(sa{sv})" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
    <signal name="Activated"><arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/></signal>
    <signal name="Deactivated"><arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Settings">
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.host.portal.Registry">
    <method name="Register"><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/></method>
  </interface>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
  </interface>
  <interface name="org.freedesktop.portal.Request">
    <method name="Close"/>
  </interface>
  <interface name="org.wispkins.test.StandInPortal">
    <method name="Binds"><arg type="a(ssss)" direction="out"/></method>
    <method name="Sessions"><arg type="as" direction="out"/></method>
    <method name="AppId"><arg type="s" direction="out"/></method>
    <method name="ClosedRequests"><arg type="u" direction="out"/></method>
    <method name="Press"><arg type="s" direction="in"/><arg type="s" direction="in"/></method>
    <method name="Release"><arg type="s" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>)xml";

// One shortcut as the client asked for it, whatever the answer was. Records are only added, so
// their order is the order of the binds.
struct Bind {
  std::string session, id, trigger, description;
};

struct Session {
  std::string owner;  // unique name of the client
  // The id GDBus gave the session's object, needed to unregister it on Close.
  guint registration = 0;
  // Set by the first bind attempt, even one that is declined or left unanswered.
  bool bound = false;
};

struct Portal {
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* node = nullptr;
  // Compared as plain text in bind_shortcuts(); a value other than silent, decline or none grants
  // the shortcuts.
  std::string answer = "grant";
  bool global_shortcuts = true;
  guint32 version = 1;
  std::string app_id;
  std::vector<Bind> binds;
  // An entry lives from CreateSession to Close, so the keys are what Sessions() reports, in the
  // map's sorted order.
  std::map<std::string, Session> sessions;     // by path
  std::map<std::string, std::string> owners;   // every session ever opened: its client, for stale presses
  std::map<std::string, guint> open_requests;  // unanswered requests by path
  guint32 closed_requests = 0;
};

Portal portal;

// The result belongs to portal.node, which therefore stays alive as long as the process. A name
// that is not in the XML gives null.
GDBusInterfaceInfo* interface(const char* name) {
  return g_dbus_node_info_lookup_interface(portal.node, name);
}

// Turns a unique bus name into a path element the way portals do: ":1.42" becomes "1_42". A client
// can work out the same path and listen for the Response before it makes the call.
std::string path_part(const char* unique_name) {
  std::string out;
  for (const char* c = unique_name; *c; ++c) {
    if (*c != ':') out += *c == '.' ? '_' : *c;
  }
  return out;
}

// A missing key and a value that is not a string both give "". The text is copied, so it stays
// valid after the caller releases the options.
std::string option(GVariant* options, const char* key) {
  const char* value = nullptr;
  return g_variant_lookup(options, key, "&s", &value) ? value : "";
}

void on_call(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* iface,
             const gchar* method, GVariant* params, GDBusMethodInvocation* invocation, gpointer);

GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                       gpointer) {
  return g_variant_new_uint32(portal.version);  // "version" is the only property
}

// One table serves all objects, which is why on_call() has to look at the interface and the path.
// There is no setter because the properties are read-only.
const GDBusInterfaceVTable kVTable = {on_call, get_property, nullptr, {nullptr}};

// Sends the outcome to the one client that asked, not to the whole bus. Code 0 is success, 1 means
// the user cancelled and 2 that it ended in another way. A floating results value is taken over by
// the signal's arguments.
void respond(const std::string& to, const std::string& request, guint32 code, GVariant* results) {
  g_dbus_connection_emit_signal(portal.bus, to.c_str(), request.c_str(), "org.freedesktop.portal.Request",
                                "Response", g_variant_new("(u@a{sv})", code, results), nullptr);
}

// The type is given explicitly because an array without elements has nothing to infer it from.
GVariant* empty_results() {
  return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0);
}

void create_session(const gchar* sender, GVariant* params, GDBusMethodInvocation* invocation) {
  GVariant* options = g_variant_get_child_value(params, 0);
  // With sender ":1.42" and token "t" this is "/org/freedesktop/portal/desktop/request/1_42/t".
  // The client chooses the token, so the path is unique only if its tokens are.
  const std::string request =
      std::string(kPath) + "/request/" + path_part(sender) + "/" + option(options, "handle_token");
  const std::string session =
      std::string(kPath) + "/session/" + path_part(sender) + "/" + option(options, "session_handle_token");
  g_variant_unref(options);
  Session record{sender};
  // The object exists before the client is told its path, so a Close sent right after the answer
  // finds it.
  record.registration = g_dbus_connection_register_object(portal.bus, session.c_str(),
                                                          interface("org.freedesktop.portal.Session"),
                                                          &kVTable, nullptr, nullptr, nullptr);
  portal.sessions[session] = record;
  // This entry outlives the session: Close erases only the one in sessions, and signal_key() still
  // needs to know whom to send a stale press to.
  portal.owners[session] = sender;
  // The reply goes out before the Response, so the client has the request's path by the time the
  // outcome arrives.
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
  GVariantDict results;
  g_variant_dict_init(&results, nullptr);
  // The handle is sent as a string, as the portal interface has it, and not as an object path.
  g_variant_dict_insert(&results, "session_handle", "s", session.c_str());
  respond(sender, request, 0, g_variant_dict_end(&results));
}

void bind_shortcuts(const gchar* sender, GVariant* params, GDBusMethodInvocation* invocation) {
  const char* session = nullptr;
  GVariant* shortcuts = nullptr;
  GVariant* options = nullptr;
  // The "&" formats borrow from params, while the "@" ones hand out references that must be
  // released here. The third argument, the parent window, is skipped.
  g_variant_get(params, "(&o@a(sa{sv})&s@a{sv})", &session, &shortcuts, nullptr, &options);
  const std::string request =
      std::string(kPath) + "/request/" + path_part(sender) + "/" + option(options, "handle_token");
  g_variant_unref(options);
  const auto it = portal.sessions.find(session);
  // A session can be used only by the client that opened it, and not after Close. The call itself
  // fails here, so no request path is returned and no Response follows.
  if (it == portal.sessions.end() || it->second.owner != sender) {
    g_variant_unref(shortcuts);
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                               "no such session");
    return;
  }
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
  // A session binds once; a second attempt fails as the portal's does.
  const bool again = it->second.bound;
  it->second.bound = true;

  GVariantBuilder granted;
  g_variant_builder_init(&granted, G_VARIANT_TYPE("a(sa{sv})"));
  GVariantIter iter;
  g_variant_iter_init(&iter, shortcuts);
  const char* id = nullptr;
  GVariant* properties = nullptr;
  while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
    const std::string trigger = option(properties, "preferred_trigger");
    // Recorded before the answer is chosen, so Binds() also lists shortcuts that were declined,
    // never answered or asked for a second time.
    portal.binds.push_back(Bind{session, id, trigger, option(properties, "description")});
    GVariantDict bound;
    g_variant_dict_init(&bound, nullptr);
    g_variant_dict_insert(&bound, "description", "s", option(properties, "description").c_str());
    // The wanted trigger is reported back as the one bound, as if the user had accepted it
    // unchanged.
    g_variant_dict_insert(&bound, "trigger_description", "s", trigger.c_str());
    g_variant_builder_add(&granted, "(s@a{sv})", id, g_variant_dict_end(&bound));
    // Each round of the iteration hands out a new reference to the properties; the id is only
    // borrowed from shortcuts, which is released after the loop.
    g_variant_unref(properties);
  }
  g_variant_unref(shortcuts);

  if (again) {
    // A builder that is not ended has to be cleared, or what it has gathered leaks. The branches
    // that send no list all do this.
    g_variant_builder_clear(&granted);
    respond(sender, request, 2, empty_results());
  } else if (portal.answer == "silent") {
    g_variant_builder_clear(&granted);
    // Only an unanswered request becomes an object on the bus, so that the client can call Close
    // on it. No Response is sent, and the client is left to its own time limit.
    portal.open_requests[request] = g_dbus_connection_register_object(
        portal.bus, request.c_str(), interface("org.freedesktop.portal.Request"), &kVTable, nullptr, nullptr,
        nullptr);
  } else if (portal.answer == "decline") {
    g_variant_builder_clear(&granted);
    respond(sender, request, 1, empty_results());
  } else {
    // The bind succeeds with code 0 but an empty list, so a client that looks at the code alone
    // would take it for granted. Clearing leaves the builder unusable until it is set up again,
    // and it is ended below.
    if (portal.answer == "none") {
      g_variant_builder_clear(&granted);
      g_variant_builder_init(&granted, G_VARIANT_TYPE("a(sa{sv})"));
    }
    GVariantDict results;
    g_variant_dict_init(&results, nullptr);
    g_variant_dict_insert_value(&results, "shortcuts", g_variant_builder_end(&granted));
    respond(sender, request, 0, g_variant_dict_end(&results));
  }
}

void signal_key(GVariant* params, const char* member, GDBusMethodInvocation* invocation) {
  const char* session = nullptr;
  const char* id = nullptr;
  g_variant_get(params, "(&s&s)", &session, &id);
  // A closed session's key can still be sent: a client must not act on a session it has closed.
  const auto it = portal.owners.find(session);
  // Only a session that was never opened is refused.
  if (it == portal.owners.end()) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                               "no such session");
    return;
  }
  // Sent to the session's own client, from the portal's main path and not from the session's. The
  // clock counts microseconds, so dividing by 1000 gives the milliseconds of the timestamp.
  g_dbus_connection_emit_signal(
      portal.bus, it->second.c_str(), kPath, "org.freedesktop.portal.GlobalShortcuts", member,
      g_variant_new("(ost@a{sv})", session, id, static_cast<guint64>(g_get_monotonic_time() / 1000),
                    empty_results()),
      nullptr);
  // The reply says that the signal was sent, not that the client has handled it; a test has to
  // wait for the effect.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

void on_call(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* iface,
             const gchar* method, GVariant* params, GDBusMethodInvocation* invocation, gpointer) {
  const std::string name = method;
  if (std::strcmp(iface, "org.freedesktop.portal.GlobalShortcuts") == 0) {
    if (name == "CreateSession") return create_session(sender, params, invocation);
    // The interface declares just two methods, so what is not CreateSession is BindShortcuts.
    return bind_shortcuts(sender, params, invocation);
  }
  if (std::strcmp(iface, "org.freedesktop.host.portal.Registry") == 0) {
    const char* app_id = nullptr;
    g_variant_get(params, "(&s@a{sv})", &app_id, nullptr);
    portal.app_id = app_id;
    return g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  if (std::strcmp(iface, "org.freedesktop.portal.Session") == 0) {
    // The object's path is also the key of its record. The id is read from the record before the
    // record is erased.
    if (auto it = portal.sessions.find(path); it != portal.sessions.end()) {
      g_dbus_connection_unregister_object(portal.bus, it->second.registration);
      portal.sessions.erase(it);
    }
    return g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  if (std::strcmp(iface, "org.freedesktop.portal.Request") == 0) {
    if (auto it = portal.open_requests.find(path); it != portal.open_requests.end()) {
      g_dbus_connection_unregister_object(portal.bus, it->second);
      portal.open_requests.erase(it);
      // Counts only requests still waiting for an answer, since the other answers never enter
      // open_requests.
      ++portal.closed_requests;
    }
    return g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  // The control interface.
  if (name == "Binds") {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(ssss)"));
    for (const Bind& b : portal.binds) {
      g_variant_builder_add(&list, "(ssss)", b.session.c_str(), b.id.c_str(), b.trigger.c_str(),
                            b.description.c_str());
    }
    // Passing the builder to g_variant_new() ends it and takes its contents, so it needs no
    // clearing here.
    return g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ssss))", &list));
  }
  if (name == "Sessions") {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    for (const auto& [session, record] : portal.sessions) g_variant_builder_add(&list, "s", session.c_str());
    return g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &list));
  }
  if (name == "AppId")
    return g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", portal.app_id.c_str()));
  if (name == "ClosedRequests") {
    return g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", portal.closed_requests));
  }
  // The methods above have all returned, which leaves Press and Release; both take the same two
  // arguments and differ only in the signal they cause.
  signal_key(params, name == "Press" ? "Activated" : "Deactivated", invocation);
}

void on_name_acquired(GDBusConnection*, const gchar*, gpointer) {
  std::printf("ready\n");
  // Output to a pipe is buffered in blocks, so without the flush a parent waiting for this line
  // would not get it.
  std::fflush(stdout);
}

// GLib also calls this when the name cannot be had at the start because another process owns it.
// Ending the loop lets main() return 1.
void on_name_lost(GDBusConnection*, const gchar* name, gpointer loop) {
  std::fprintf(stderr, "stand-in portal: lost or could not own %s\n", name);
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.starts_with("--answer=")) {
      // "--answer=" is 9 characters long, so the value starts there; for "--version=" below it is
      // 10.
      portal.answer = arg.substr(9);
    } else if (arg == "--no-global-shortcuts") {
      portal.global_shortcuts = false;
    } else if (arg.starts_with("--version=")) {
      portal.version = static_cast<guint32>(std::stoul(arg.substr(10)));
    } else {
      std::fprintf(stderr, "stand-in portal: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  GError* error = nullptr;
  // GLib finds the bus through DBUS_SESSION_BUS_ADDRESS, so the parent has to set that before it
  // starts this process.
  portal.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!portal.bus) {
    std::fprintf(stderr, "stand-in portal: %s\n", error->message);
    return 1;
  }
  portal.node = g_dbus_node_info_new_for_xml(kPortalXml, &error);
  if (!portal.node) {
    std::fprintf(stderr, "stand-in portal: %s\n", error->message);
    return 1;
  }
  // A portal without global shortcuts still answers for the other portals it has.
  const char* main_interface =
      portal.global_shortcuts ? "org.freedesktop.portal.GlobalShortcuts" : "org.freedesktop.portal.Settings";
  // The objects are registered before the name is requested, so a client that sees the name can
  // use them at once. The chain stops at the first failure, which leaves error describing exactly
  // that one.
  const bool registered =
      g_dbus_connection_register_object(portal.bus, kPath, interface(main_interface), &kVTable, nullptr,
                                        nullptr, &error) != 0 &&
      g_dbus_connection_register_object(portal.bus, kPath, interface("org.freedesktop.host.portal.Registry"),
                                        &kVTable, nullptr, nullptr, &error) != 0 &&
      g_dbus_connection_register_object(portal.bus, "/org/wispkins/test",
                                        interface("org.wispkins.test.StandInPortal"), &kVTable, nullptr,
                                        nullptr, &error) != 0;
  if (!registered) {
    std::fprintf(stderr, "stand-in portal: %s\n", error->message);
    return 1;
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // This only starts the request; its callbacks run inside the loop below.
  g_bus_own_name_on_connection(portal.bus, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE,
                               on_name_acquired, on_name_lost, loop, nullptr);
  g_main_loop_run(loop);
  // The loop ends only when the name is lost, so coming here is a failure. In normal use the
  // parent ends the process.
  return 1;
}
