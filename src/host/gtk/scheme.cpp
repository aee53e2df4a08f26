// The two URL schemes of the web views: wfcontent, answered by the shell, and the built-in page's own.
#include "host/gtk/gtk_host_impl.h"

namespace wispkins::gtk {
namespace {

void finish_request(WebKitURISchemeRequest* request, const SchemeResponse& response) {
  GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* reply =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
  webkit_uri_scheme_response_set_status(reply, static_cast<guint>(response.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    // The content type goes into the header map as well: pages read it from Response.headers.
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
      webkit_uri_scheme_response_set_content_type(reply, value.c_str());
    }
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(reply, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, reply);
  g_object_unref(reply);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_content_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<GtkHost::Impl*>(data);
  SchemeResponse response{404, {{"Content-Type", "text/plain"}}, "not found"};
  if (impl->callbacks.scheme) {
    try {
      response = impl->callbacks.scheme(webkit_uri_scheme_request_get_uri(request));
    } catch (const std::exception& e) {
      response = SchemeResponse{500, {{"Content-Type", "text/plain"}}, e.what()};
    }
  }
  finish_request(request, response);
}

void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<GtkHost::Impl*>(data);
  const std::string path = webkit_uri_scheme_request_get_path(request);
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<std::string> asset;
  if (uri.starts_with(std::string(kAppScheme) + "://localhost")) {
    asset = impl->host->embedded_asset(path.empty() ? "/" : path);
  }
  if (!asset) {
    finish_request(request, {404, {{"Content-Type", "text/plain"}}, "not found"});
    return;
  }
  const std::string type = path.ends_with(".html") ? "text/html" : "application/octet-stream";
  finish_request(request, {200, {{"Content-Type", type}}, std::move(*asset)});
}

}  // namespace

void GtkHost::Impl::register_schemes() {
  webkit_web_context_register_uri_scheme(context, kContentScheme, on_content_request, this, nullptr);
  webkit_web_context_register_uri_scheme(context, kAppScheme, on_app_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const char* scheme : {kContentScheme, kAppScheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
}

std::string GtkHost::builtin_page_url(const std::string& name) {
  return std::string(kAppScheme) + "://localhost/" + name;
}

}  // namespace wispkins::gtk
