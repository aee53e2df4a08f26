#include "host/gtk/portal_shortcuts.h"

#include <X11/Xlib.h>
#undef Status  // Xlib's macro would hide the result type of the same name

#include <algorithm>
#include <atomic>
#include <utility>

namespace wispkins::gtk {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcuts = "org.freedesktop.portal.GlobalShortcuts";
// The portal answers its calls at once (what takes time comes later as a request's response), so a call
// that is not answered in this time will not be.
constexpr int kCallTimeoutMs = 10'000;

struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

bool is_set(const char* value) {
  return value && *value;
}

// Object paths the portal builds from a token must stay valid and must not collide between calls.
std::string next_token(const char* what) {
  static std::atomic<unsigned> counter{0};
  return std::string("wispkins_") + what + std::to_string(++counter) + "_" + std::to_string(g_random_int());
}

std::string describe_call_error(const GError* error) {
  if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
    return "no desktop portal on the session bus";
  }
  if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS)) {
    return "the desktop portal offers no global shortcuts";
  }
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT)) {
    return "the desktop portal did not answer";
  }
  return std::string("the desktop portal failed: ") + error->message;
}

void on_portal_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member,
                      GVariant* parameters, gpointer data) {
  static_cast<PortalShortcuts*>(data)->on_signal(member, parameters);
}

}  // namespace

bool wayland_session(const char* wayland_display, const char* session_type) {
  return is_set(wayland_display) || (session_type && std::string_view(session_type) == "wayland");
}

Result<std::string> portal_trigger(const Accelerator& shortcut) {
  // Key symbol names are the ones the portal's trigger language takes; Xlib knows them without a display.
  const char* name = XKeysymToString(static_cast<KeySym>(shortcut.code));
  if (!name || !*name) return fail("no key symbol name for " + shortcut.key);
  std::string text;
  for (const auto& [bit, word] : {std::pair{kModifierControl, "CTRL"}, std::pair{kModifierAlt, "ALT"},
                                  std::pair{kModifierShift, "SHIFT"}, std::pair{kModifierSuper, "LOGO"}}) {
    if (shortcut.modifiers & bit) text.append(word).append("+");
  }
  return text + name;
}

struct PortalShortcuts::Answer {
  bool done = false;
  guint32 code = 0;
  VariantPtr results;
};

PortalShortcuts::PortalShortcuts(GDBusConnection* bus, std::string product_name,
                                 std::chrono::milliseconds answer_wait)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))),
      product_name_(std::move(product_name)),
      answer_wait_(answer_wait) {
  // The portal's request and session paths carry the caller's unique name without ":" and with "_" for ".".
  const char* unique = g_dbus_connection_get_unique_name(bus_);
  for (const char* c = unique ? unique : ""; *c; ++c) {
    if (*c == ':') continue;
    sender_ += *c == '.' ? '_' : *c;
  }
}

Result<std::unique_ptr<PortalShortcuts>> PortalShortcuts::connect(GDBusConnection* bus,
                                                                  const std::string& app_id,
                                                                  const std::string& product_name,
                                                                  std::chrono::milliseconds answer_wait) {
  if (!bus) return fail("the session bus cannot be reached");

  // Before any other portal call, so the portal knows the program by its desktop entry. Older portals have
  // no registry and find the program themselves; a refusal is no reason to give up.
  if (!app_id.empty()) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kPortal, kPortalPath, "org.freedesktop.host.portal.Registry", "Register",
        g_variant_new("(s@a{sv})", app_id.c_str(), g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
        nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
  }

  GError* raw_error = nullptr;
  VariantPtr reply(g_dbus_connection_call_sync(bus, kPortal, kPortalPath, "org.freedesktop.DBus.Properties",
                                               "Get", g_variant_new("(ss)", kShortcuts, "version"),
                                               G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                                               nullptr, &raw_error));
  ErrorPtr error(raw_error);
  if (!reply) return fail(describe_call_error(error.get()));
  VariantPtr value(g_variant_get_child_value(reply.get(), 0));
  VariantPtr version(g_variant_get_variant(value.get()));
  if (!g_variant_is_of_type(version.get(), G_VARIANT_TYPE_UINT32)) {
    return fail("the desktop portal's global shortcuts give no version");
  }
  // Version 1 has every call used here; later versions only add to it.
  if (const guint32 v = g_variant_get_uint32(version.get()); v < 1) {
    return fail("the desktop portal's global shortcuts are version " + std::to_string(v) + ", 1 is needed");
  }

  std::unique_ptr<PortalShortcuts> shortcuts(new PortalShortcuts(bus, product_name, answer_wait));
  // On the main loop's context: a press reaches its handler on the main thread.
  int i = 0;
  for (const char* member : {"Activated", "Deactivated"}) {
    shortcuts->subscriptions_[i++] = g_dbus_connection_signal_subscribe(
        bus, kPortal, kShortcuts, member, kPortalPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_portal_signal,
        shortcuts.get(), nullptr);
  }
  return shortcuts;
}

PortalShortcuts::~PortalShortcuts() {
  for (guint id : subscriptions_) {
    if (id) g_dbus_connection_signal_unsubscribe(bus_, id);
  }
  for (const auto& [name, entry] : entries_) close_session(entry.session);
  // The closes must leave before the process does.
  g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  g_object_unref(bus_);
}

void PortalShortcuts::close_session(const std::string& session) {
  g_dbus_connection_call(bus_, kPortal, session.c_str(), "org.freedesktop.portal.Session", "Close", nullptr,
                         nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr, nullptr);
}

Result<GVariant*> PortalShortcuts::request(const char* method, GVariant* parameters,
                                           const std::string& token) {
  // The answer is waited for on a context of its own: the main loop does not turn meanwhile, so no other
  // work of the shell (another registration among it) runs in the middle of this one.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  Answer answer;
  const auto on_response = [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                              GVariant* params, gpointer data) {
    auto* a = static_cast<Answer*>(data);
    GVariant* results = nullptr;
    g_variant_get(params, "(u@a{sv})", &a->code, &results);
    a->results.reset(results);
    a->done = true;
  };
  const auto subscribe = [&](const std::string& path) {
    return g_dbus_connection_signal_subscribe(bus_, kPortal, "org.freedesktop.portal.Request", "Response",
                                              path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_response,
                                              &answer, nullptr);
  };
  // Subscribed before the call, so an answer that comes at once is not missed.
  std::string handle = std::string(kPortalPath) + "/request/" + sender_ + "/" + token;
  guint subscription = subscribe(handle);

  const auto finish = [&] {
    g_dbus_connection_signal_unsubscribe(bus_, subscription);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  };

  GError* raw_error = nullptr;
  VariantPtr reply(g_dbus_connection_call_sync(bus_, kPortal, kPortalPath, kShortcuts, method, parameters,
                                               G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                                               nullptr, &raw_error));
  ErrorPtr error(raw_error);
  if (!reply) {
    finish();
    return fail(describe_call_error(error.get()));
  }
  const char* returned = nullptr;
  g_variant_get(reply.get(), "(&o)", &returned);
  if (handle != returned) {
    // Portals before the handle_token rule choose the path themselves.
    g_dbus_connection_signal_unsubscribe(bus_, subscription);
    handle = returned;
    subscription = subscribe(handle);
  }

  bool timed_out = false;
  GSource* timeout = g_timeout_source_new(static_cast<guint>(answer_wait_.count()));
  g_source_set_callback(
      timeout,
      [](gpointer data) -> gboolean {
        *static_cast<bool*>(data) = true;
        return G_SOURCE_REMOVE;
      },
      &timed_out, nullptr);
  g_source_attach(timeout, context);
  while (!answer.done && !timed_out) g_main_context_iteration(context, TRUE);
  g_source_destroy(timeout);
  g_source_unref(timeout);
  finish();

  if (!answer.done) {
    // Takes the question back, a dialog with it.
    g_dbus_connection_call(bus_, kPortal, handle.c_str(), "org.freedesktop.portal.Request", "Close", nullptr,
                           nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr, nullptr);
    return fail("the desktop portal did not answer within " + std::to_string(answer_wait_.count() / 1000) +
                " s");
  }
  switch (answer.code) {
    case 0:
      return answer.results.release();
    case 1:
      return fail("the user declined it");
    default:
      return fail("the desktop portal ended the request");
  }
}

Status PortalShortcuts::add(const Accelerator& shortcut, std::function<void(ShortcutState)> handler) {
  // The canonical text is the shortcut's id: a new accelerator is a new shortcut to the desktop, which would
  // otherwise keep the key it remembers for the id and never offer the new one.
  const std::string id = shortcut.canonical();
  if (entries_.contains(id)) return fail("shortcut " + id + " is already registered");
  TRY_ASSIGN(const std::string trigger, portal_trigger(shortcut));

  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  const std::string create_token = next_token("create");
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(create_token.c_str()));
  const std::string session_token = next_token("session");
  g_variant_builder_add(&options, "{sv}", "session_handle_token",
                        g_variant_new_string(session_token.c_str()));
  auto created = request("CreateSession", g_variant_new("(a{sv})", &options), create_token);
  if (!created) return fail(created.error());
  VariantPtr created_results(*created);
  // A string by mistake in the first portals, an object path in some others.
  GVariant* raw_session = g_variant_lookup_value(created_results.get(), "session_handle", nullptr);
  if (!raw_session) return fail("the desktop portal opened no session");
  VariantPtr session_value(raw_session);
  if (!g_variant_is_of_type(raw_session, G_VARIANT_TYPE_STRING) &&
      !g_variant_is_of_type(raw_session, G_VARIANT_TYPE_OBJECT_PATH)) {
    return fail("the desktop portal opened no session");
  }
  const std::string session = g_variant_get_string(raw_session, nullptr);
  if (!g_variant_is_object_path(session.c_str())) return fail("the desktop portal opened no session");

  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  const std::string description = product_name_ + ": " + id;
  g_variant_builder_add(&properties, "{sv}", "description", g_variant_new_string(description.c_str()));
  g_variant_builder_add(&properties, "{sv}", "preferred_trigger", g_variant_new_string(trigger.c_str()));
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
  g_variant_builder_add(&list, "(sa{sv})", id.c_str(), &properties);
  GVariantBuilder bind_options;
  g_variant_builder_init(&bind_options, G_VARIANT_TYPE("a{sv}"));
  const std::string bind_token = next_token("bind");
  g_variant_builder_add(&bind_options, "{sv}", "handle_token", g_variant_new_string(bind_token.c_str()));
  auto bound =
      request("BindShortcuts", g_variant_new("(oa(sa{sv})sa{sv})", session.c_str(), &list, "", &bind_options),
              bind_token);
  if (!bound) {
    close_session(session);
    return fail(bound.error());
  }
  VariantPtr bound_results(*bound);

  // What was bound is a subset of what was asked, the empty one when the user left the shortcut out.
  bool granted = false;
  if (GVariant* list_value =
          g_variant_lookup_value(bound_results.get(), "shortcuts", G_VARIANT_TYPE("a(sa{sv})"))) {
    VariantPtr granted_list(list_value);
    GVariantIter iter;
    g_variant_iter_init(&iter, list_value);
    const char* granted_id = nullptr;
    GVariant* granted_properties = nullptr;
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &granted_id, &granted_properties)) {
      granted = granted || id == granted_id;
      g_variant_unref(granted_properties);
    }
  }
  if (!granted) {
    close_session(session);
    return fail("the desktop bound no shortcut");
  }
  entries_[id] = Entry{session, std::move(handler)};
  return {};
}

Status PortalShortcuts::remove(const Accelerator& shortcut) {
  const auto it = entries_.find(shortcut.canonical());
  if (it == entries_.end()) return fail("shortcut " + shortcut.canonical() + " is not registered");
  close_session(it->second.session);
  entries_.erase(it);
  return {};
}

void PortalShortcuts::on_signal(std::string_view member, GVariant* parameters) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
  const char* session = nullptr;
  const char* id = nullptr;
  g_variant_get(parameters, "(&o&st@a{sv})", &session, &id, nullptr, nullptr);
  const auto it = entries_.find(id);
  if (it == entries_.end() || it->second.session != session) return;
  // Each report of a press is one press: the portal sends no key repeats.
  auto handler = it->second.handler;  // the handler may remove its own shortcut
  if (handler) handler(member == "Activated" ? ShortcutState::Pressed : ShortcutState::Released);
}

}  // namespace wispkins::gtk
