// Transport of the page bridge: the shell's scripts go into each window's pages, posted messages go to the
// shell with the calling window, and the shell's answer text goes back.
#include "host/gtk/gtk_host_impl.h"

namespace wispkins::gtk {
namespace {

struct MessageTarget {
  GtkHost::Impl* impl;
  std::string label;
};

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* target = static_cast<MessageTarget*>(data);
  target->impl->on_message(target->label, value, reply);
  return TRUE;  // answered now or later
}

// Hands an answer text back to the page on the main thread, from whichever thread the shell answers on; takes
// over the caller's references to the reply and to the context the message came in. The answer is made in
// that context: a value of another one (another engine instance) is not what the reply expects, and large
// answers made that way corrupted the engine's heap.
void answer(GtkHost::Impl* impl, WebKitScriptMessageReply* r, JSCContext* context, std::string text) {
  impl->host->post_main([r, context, text = std::move(text)] {
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(r, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(r);
    g_object_unref(context);
  });
}

// A failure that never reaches the shell: the page's promise is rejected with the text.
void refuse(WebKitScriptMessageReply* reply, const char* text) {
  webkit_script_message_reply_return_error_message(reply, text);
}

std::vector<const char*> null_terminated(const std::vector<std::string>& texts) {
  std::vector<const char*> out;
  for (const auto& text : texts) out.push_back(text.c_str());
  out.push_back(nullptr);
  return out;
}

}  // namespace

void GtkHost::Impl::install_bridge(StageWindow* w) {
  const PageBridge& bridge = callbacks.bridge;
  if (!bridge.message) return;  // a shell without pages that call it
  const auto origins = null_terminated(bridge_origins);
  const std::string api = bridge.main_script ? bridge.main_script(w->label) : std::string();
  WebKitUserScript* api_script =
      webkit_user_script_new(api.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, origins.data(), nullptr);
  WebKitUserScript* relay_script = webkit_user_script_new_for_world(
      bridge.isolated_script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, bridge.world.c_str(), origins.data(), nullptr);
  webkit_user_content_manager_add_script(w->content, relay_script);
  webkit_user_content_manager_add_script(w->content, api_script);
  webkit_user_script_unref(relay_script);
  webkit_user_script_unref(api_script);
  webkit_user_content_manager_register_script_message_handler_with_reply(w->content, bridge.handler.c_str(),
                                                                         bridge.world.c_str());
  const std::string signal = "script-message-with-reply-received::" + bridge.handler;
  g_signal_connect_data(
      w->content, signal.c_str(), G_CALLBACK(on_script_message), new MessageTarget{this, w->label},
      [](gpointer data, GClosure*) { delete static_cast<MessageTarget*>(data); }, GConnectFlags{});
}

void GtkHost::Impl::on_message(const std::string& label, JSCValue* value, WebKitScriptMessageReply* reply) {
  StageWindow* w = find(label);
  if (!w) return refuse(reply, "the window is closing");
  if (!jsc_value_is_string(value)) return refuse(reply, "malformed bridge message");
  char* raw = jsc_value_to_string(value);
  // WebKitGTK does not say which frame posted: the relay's text names it, and the core checks that.
  PageMessage message{label, "", raw};
  g_free(raw);
  // The shell answers exactly once, so the references taken here are given back by that answer.
  auto* origin = static_cast<JSCContext*>(g_object_ref(jsc_value_get_context(value)));
  callbacks.bridge.message(message, [this, r = webkit_script_message_reply_ref(reply),
                                     origin](std::string text) { answer(this, r, origin, std::move(text)); });
}

}  // namespace wispkins::gtk
