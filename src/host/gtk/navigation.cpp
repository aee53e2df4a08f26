// Where a stage window's page may go is the shell's decision: every new window and every response that would
// become a window's top document is put to it before anything commits. Downloads never start.
#include <iostream>

#include "host/gtk/gtk_host_impl.h"

namespace wispkins::gtk {
namespace {

bool allowed(StageWindow* w, const char* uri, bool new_window) {
  const auto& ask = w->impl->callbacks.navigation;
  if (!ask) return true;
  return ask(NavigationRequest{w->label, uri ? uri : "", true, new_window});
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* w = static_cast<StageWindow*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      // A stage window never opens another one; the shell may hand a web link to the browser instead.
      auto* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      (void)allowed(w, webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)), true);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      // Only a response tells whether a load is for the top document (a navigation action does not say which
      // frame it is for); nothing of it has been shown yet.
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (webkit_response_policy_decision_is_main_frame_main_resource(response) &&
          !allowed(w, webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response)),
                   false)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
        // What WebKit cannot show it would download: a stage window saves nothing on the user's behalf.
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  std::cerr << "refused a download in a stage window\n";
  webkit_download_cancel(download);
}

}  // namespace

void watch_navigation(StageWindow* w, WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), w);
}

void refuse_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace wispkins::gtk
