#include "host/gtk/opener.h"

#include <gio/gio.h>

#include <memory>

#include "host/gtk/session.h"

namespace wispkins::gtk {
namespace {

struct GFreeDeleter {
  void operator()(char* text) const { g_free(text); }
};
struct GObjectDeleter {
  void operator()(void* object) const { g_object_unref(object); }
};

}  // namespace

Status open_with_default_handler(const std::string& url) {
  const std::unique_ptr<char, GFreeDeleter> scheme(g_uri_parse_scheme(url.c_str()));
  if (!scheme) return fail("\"" + url + "\" has no scheme to find an application for");
  const std::unique_ptr<GAppInfo, GObjectDeleter> app(g_app_info_get_default_for_uri_scheme(scheme.get()));
  if (!app) return fail(std::string("no application is set to open ") + scheme.get() + " links");

  // Launching returns once the application's process has started (or could not be started); the application
  // itself is not waited for.
  GList uris{const_cast<char*>(url.c_str()), nullptr, nullptr};
  // The application gets the session's own display backend, not the one the shell chose for itself.
  const std::unique_ptr<GAppLaunchContext, GObjectDeleter> context(new_launch_context());
  GError* error = nullptr;
  if (!g_app_info_launch_uris(app.get(), &uris, context.get(), &error)) {
    std::string message = error ? error->message : "unknown error";
    g_clear_error(&error);
    return fail("could not start " + std::string(g_app_info_get_name(app.get())) + ": " + message);
  }
  return {};
}

}  // namespace wispkins::gtk
