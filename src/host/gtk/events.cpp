// Events: the shared queue, woken through the GLib main loop and delivered into a window's top document in
// the bridge's world.
#include "host/gtk/gtk_host_impl.h"

namespace wispkins::gtk {

// The hooks keep a plain pointer to this object, so it must outlive the queue and any idle
// callback still waiting.
void GtkHost::Impl::make_event_queue() {
  common::EventQueue::Hooks hooks;
  hooks.wake = [this] {
    // GLib lets any thread add a source, which moves delivery to the main loop. The source removes
    // itself after one run, so each wake adds a new one.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          static_cast<GtkHost::Impl*>(data)->events->deliver();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  };
  hooks.script = [this](const std::vector<PageEvent>& batch, const std::string& label) {
    return callbacks.bridge.delivery_script ? callbacks.bridge.delivery_script(batch, label) : std::string();
  };
  hooks.evaluate = [this](const std::string& label, const std::string& script) {
    StageWindow* w = find(label);
    // The window can be gone by the time its script is ready; the script is then dropped.
    if (!w) return;
    webkit_web_view_evaluate_javascript(w->view, script.data(), static_cast<gssize>(script.size()),
                                        callbacks.bridge.world.c_str(), nullptr, nullptr, nullptr, nullptr);
  };
  events = std::make_unique<common::EventQueue>(std::move(hooks));
}

// The queue is used without a null check, so make_event_queue() must have run before this and the
// two calls below.
Status GtkHost::emit_all(const std::string& event, const json& payload) {
  return impl_->events->emit_all(event, payload);
}

Status GtkHost::emit_to(const std::string& label, const std::string& event, const json& payload) {
  return impl_->events->emit_to(label, event, payload);
}

void GtkHost::page_ready(const std::string& label) {
  impl_->events->page_ready(label);
}

}  // namespace wispkins::gtk
