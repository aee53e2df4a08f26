// Events: queued from any thread, delivered from the main loop as one script per window and batch.
#include "host/gtk/gtk_host_impl.h"

namespace wispkins::gtk {

void GtkHost::queue_event(std::string target, const std::string& event, const json& payload, Status& status) {
  std::string text;
  try {
    text = payload.dump();
  } catch (const json::exception& e) {
    status = fail(std::string("event payload cannot be encoded: ") + e.what());
    return;
  }
  bool schedule = false;
  {
    std::lock_guard lock(impl_->events_mutex);
    impl_->events.push_back({std::move(target), event, std::move(text)});
    schedule = !impl_->flush_scheduled;
    impl_->flush_scheduled = true;
  }
  if (schedule) {
    // One wake-up of the loop delivers everything queued until then, one script per window.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          static_cast<GtkHost::Impl*>(data)->flush_events();
          return G_SOURCE_REMOVE;
        },
        impl_.get(), nullptr);
  }
}

Status GtkHost::emit_all(const std::string& event, const json& payload) {
  Status status;
  queue_event("", event, payload, status);
  return status;
}

Status GtkHost::emit_to(const std::string& label, const std::string& event, const json& payload) {
  Status status;
  if (label.empty()) return fail("an event target needs a label");
  queue_event(label, event, payload, status);
  return status;
}

void GtkHost::Impl::flush_events() {
  std::vector<PageEvent> batch;
  {
    std::lock_guard lock(events_mutex);
    batch.swap(events);
    flush_scheduled = false;
  }
  if (batch.empty() || !callbacks.bridge.delivery_script) return;
  for (auto& w : windows) {
    const std::string script = callbacks.bridge.delivery_script(batch, w->label);
    if (script.empty()) continue;
    webkit_web_view_evaluate_javascript(w->view, script.data(), static_cast<gssize>(script.size()),
                                        callbacks.bridge.world.c_str(), nullptr, nullptr, nullptr, nullptr);
  }
}

}  // namespace wispkins::gtk
