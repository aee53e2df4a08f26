// The two URL schemes of the web views on WebKitGTK: what they answer is decided in host/common.
#include "host/common/scheme_responses.h"
#include "host/common/schemes.h"
#include "host/gtk/gtk_host_impl.h"

namespace wispkins::gtk {
namespace {

// Both scheme handlers end here, so status, headers and body reach WebKit the same way for either
// scheme.
void finish_request(WebKitURISchemeRequest* request, const SchemeResponse& response) {
  // Copies the body: the callers pass a temporary response that is gone once this returns, while
  // WebKit may still be reading the stream.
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
    // Appending keeps both values when a header name occurs twice; replacing would leave only the
    // last.
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(reply, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, reply);
  // Drops only the local references, as the request holds its own; the headers are not freed here
  // because the reply owns them.
  g_object_unref(reply);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The callback is looked up on each request, so one set after registration is still used.
void on_content_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<GtkHost::Impl*>(data);
  finish_request(request,
                 serve_content_request(impl->callbacks.scheme, webkit_uri_scheme_request_get_uri(request)));
}

void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<GtkHost::Impl*>(data);
  finish_request(request, serve_builtin_request(
                              webkit_uri_scheme_request_get_uri(request),
                              [impl](const std::string& path) { return impl->host->embedded_asset(path); }));
}

}  // namespace

// Needs the context to exist already, and this object must outlive the requests it delivers, since
// the handlers get it as a bare pointer.
void GtkHost::Impl::register_schemes() {
  webkit_web_context_register_uri_scheme(context, schemes::kContent, on_content_request, this, nullptr);
  webkit_web_context_register_uri_scheme(context, schemes::kBuiltin, on_app_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const char* scheme : {schemes::kContent, schemes::kBuiltin}) {
    // Secure schemes are not blocked as mixed content; CORS-enabled ones can be fetched across
    // origins, subject to the response's headers.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
}

std::string GtkHost::builtin_page_url(const std::string& name) {
  return schemes::builtin_url(name);
}

}  // namespace wispkins::gtk
