// Stage windows, their web views, the two URL schemes and the page bridge.
#include <cmath>
#include <cstring>
#include <iostream>

#include "host/gtk/gtk_host_impl.h"

namespace wispkins::embedded {
// Must hold the token __WISPKINS_LABEL__: create_stage_window searches for it and replaces the
// first match, and std::string::replace throws std::out_of_range if the search finds nothing.
std::string_view page_api();
std::string_view page_relay();
}  // namespace wispkins::embedded

namespace wispkins::gtk {
namespace {

// GDK positions windows in application pixels; the seam speaks physical ones. Round towards negative
// infinity so a window left of the origin stays left of it.
int to_app(int64_t physical, int scale) {
  // At scale 2 a physical x of -3 gives -1.5 and so -2; plain integer division would cut it to -1
  // and shift the window to the right.
  return static_cast<int>(std::floor(static_cast<double>(physical) / static_cast<double>(scale)));
}

// The lower bound of 1 matters because to_app divides by this value.
int window_scale(StageWindow* w) { return std::max(1, gtk_widget_get_scale_factor(w->window)); }

void finish_request(WebKitURISchemeRequest* request, const SchemeResponse& response) {
  // g_bytes_new copies the body, so the stream stays readable after the caller's response is gone,
  // however late WebKit reads it.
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
  // The request, the reply and the stream hold their own references by now; these calls drop only
  // the ones made in this function.
  g_object_unref(reply);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Answers before it returns. Without a scheme callback the prepared 404 goes out, and an exception
// from the callback becomes a 500 with its message as the body, because it must not unwind through
// WebKit's C frames.
void on_content_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<GtkHost::Impl*>(data);
  SchemeResponse response{404, {{"Content-Type", "text/plain"}}, "not found"};
  if (impl->callbacks.scheme) {
    try {
      response = impl->callbacks.scheme(scheme_request_path(webkit_uri_scheme_request_get_uri(request)));
    } catch (const std::exception& e) {
      response = SchemeResponse{500, {{"Content-Type", "text/plain"}}, e.what()};
    }
  }
  finish_request(request, response);
}

// Serves the host's embedded assets. A URI that does not start with the expected scheme and host
// skips the lookup and gets the same 404 as a path without an asset.
void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<GtkHost::Impl*>(data);
  const char* host_part = nullptr;
  std::string path = webkit_uri_scheme_request_get_path(request);
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  host_part = uri.starts_with("wispkins-app://localhost") ? "localhost" : nullptr;
  std::optional<std::string> asset;
  // A URI that names only the host can have an empty path, which is looked up as the root.
  if (host_part) asset = impl->host->embedded_asset(path.empty() ? "/" : path);
  if (!asset) {
    finish_request(request, {404, {{"Content-Type", "text/plain"}}, "not found"});
    return;
  }
  const std::string type = path.ends_with(".html") ? "text/html" : "application/octet-stream";
  finish_request(request, {200, {{"Content-Type", type}}, std::move(*asset)});
}

gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer) {
  // The window is app-paintable with an RGBA visual: clear it so only the web view's pixels show.
  cairo_save(cr);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  // SOURCE replaces the pixels, alpha included. The default OVER operator with a fully transparent
  // colour would leave the old ones in place. The save and restore around it keep the operator out
  // of later drawing.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_restore(cr);
  // FALSE lets GTK's own draw handler run next, and that one paints the web view on top of the
  // cleared surface.
  return FALSE;
}

// A null region means no shape, so the whole window takes input; an empty one lets all input
// through. Before the window is realized there is no GdkWindow and nothing happens, but on_realize
// calls this again, so a shape chosen early is not lost.
void apply_input_shape(StageWindow* w) {
  GdkWindow* gdk_window = gtk_widget_get_window(w->window);
  if (gdk_window) gdk_window_input_shape_combine_region(gdk_window, w->input_shape, 0, 0);
}

gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
  // Some window managers copy the input shape to their frame only when it changes after mapping.
  apply_input_shape(static_cast<StageWindow*>(data));
  return FALSE;
}

void on_realize(GtkWidget* widget, gpointer data) {
  auto* w = static_cast<StageWindow*>(data);
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  // Offers the window manager just moving and closing; resizing, minimising and maximising are
  // left out. It has to wait for realize because the GdkWindow does not exist earlier.
  gdk_window_set_functions(gdk_window, static_cast<GdkWMFunction>(GDK_FUNC_MOVE | GDK_FUNC_CLOSE));
  apply_input_shape(w);
}

// Reports a close request, then lets GTK carry on and destroy the window, which frees the record
// through on_destroy. A close started by the shell is not reported. The callback may destroy the
// window itself, so `w` is not touched after it.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<StageWindow*>(data);
  if (!w->shell_closing && w->impl->callbacks.close_requested) {
    const std::string label = w->label;  // the callback may end up closing this window
    w->impl->callbacks.close_requested(label);
  }
  return FALSE;  // never vetoed
}

// A user's close and close_window both end here. The record is freed by this call, so `w` dangles
// afterwards.
void on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<StageWindow*>(data);
  w->impl->destroy_record(w);
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* w = static_cast<StageWindow*>(data);
  std::cerr << "web content of window " << w->label << " ended ("
            << (reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory") << "); reloading\n";
  // The window and its record survive the end of the process; just the page is loaded again. Since
  // views share a process, one crash can bring several windows here, each reloading its own view.
  webkit_web_view_reload(view);
}

// Carries the label and not the StageWindow pointer: a message for a window that has already gone
// then fails the lookup in on_message and does not follow a dangling pointer.
struct MessageTarget {
  GtkHost::Impl* impl;
  std::string label;
};

// The reply object is only borrowed here; on_message takes a reference of its own, which is what
// makes a later answer possible.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* target = static_cast<MessageTarget*>(data);
  target->impl->on_message(target->label, value, reply);
  return TRUE;  // answered now or later
}

// Runs on the main loop, where PendingReply::answer posts it, because the JavaScript value is
// created in the shared reply_context.
void send_reply(GtkHost::Impl* impl, WebKitScriptMessageReply* reply, const std::string& text) {
  JSCValue* value = jsc_value_new_string(impl->reply_context, text.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

// Answers a page call exactly once, from any thread; a reply that is dropped unanswered still settles it.
struct PendingReply {
  GtkHost::Impl* impl;
  // An owned reference: on_message hands it in and the destructor releases it.
  WebKitScriptMessageReply* reply;
  // Set by the first answer. When two threads race, the exchange gives false to exactly one of
  // them, and the other returns without sending.
  std::atomic<bool> answered{false};

  void answer(const std::string& text) {
    if (answered.exchange(true)) return;
    // The posted task gets a reference and a copied pointer and does not capture `this`: the
    // destructor calls answer() too, and by the time the loop runs the task this object no longer
    // exists. The Impl has to outlive the task.
    auto* r = webkit_script_message_reply_ref(reply);
    auto* i = impl;
    impl->host->post_main([i, r, text] {
      send_reply(i, r, text);
      webkit_script_message_reply_unref(r);
    });
  }
  // Runs when the last shared_ptr goes, for example when a command drops its callback without
  // calling it. If an answer was already given, the first line does nothing.
  ~PendingReply() {
    answer(encode_reply(fail("the command ended without an answer")));
    webkit_script_message_reply_unref(reply);
  }
};

json monitor_json(const Display& d, const std::string& name) {
  return json{{"name", name},
              {"position", {{"x", d.x}, {"y", d.y}}},
              {"size", {{"width", d.w}, {"height", d.h}}},
              {"scaleFactor", d.scale}};
}

json monitor_json(GdkMonitor* monitor) {
  // GDK may not know the model, and a std::string must not be built from null, so such a monitor
  // gets an empty name.
  const char* model = gdk_monitor_get_model(monitor);
  return monitor_json(to_display(monitor), model ? model : "");
}

}  // namespace

// Called for every new window but does its work once, for the first. The schemes have to be
// registered before a view loads a page from them, which is why the context is complete before any
// view is made.
void GtkHost::Impl::ensure_web_context() {
  if (context) return;
  // Rasterise page content on the CPU and only composite with GL: without a GPU this saves the web process
  // about 40 MB and costs no measurable CPU. Set before the first web process starts, which inherits it;
  // a value the user set is kept.
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  const auto dir = host->data_dir();
  // Without a data directory the base stays empty and null is passed below, which leaves the
  // choice of place to WebKit. The cache always goes to a folder named after the app id in the
  // user's cache directory.
  const std::string base = dir ? (*dir / "webdata").string() : std::string();
  const std::string cache =
      (std::filesystem::path(g_get_user_cache_dir()) / identity.app_id).string();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", base.empty() ? nullptr : base.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  context = webkit_web_context_new_with_website_data_manager(data);
  // The context holds its own reference to the data manager.
  g_object_unref(data);
  // No back-forward cache and small memory caches: the stage shows one page per window.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  // Both handlers receive the raw Impl pointer and there is no destroy notification, so the Impl
  // must live as long as the context can deliver requests.
  webkit_web_context_register_uri_scheme(context, kContentScheme, on_content_request, this, nullptr);
  webkit_web_context_register_uri_scheme(context, kAppScheme, on_app_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure keeps loads from these schemes from counting as mixed content; CORS-enabled lets a page
  // on one of them fetch from the other when the response headers permit it.
  for (const char* scheme : {kContentScheme, kAppScheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }

  // No view uses this object itself: create_stage_window reads the default rendering policy from
  // it and gives each view separate settings.
  settings = webkit_settings_new();
  // Composited rendering, though it costs memory: without it this WebKit blends each repainted area over
  // the old pixels, so on a transparent page a moving element leaves a trail and a new page shows through
  // to the previous one.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
  // Belongs to no page, so a reply string can be built even if the window that asked is closing.
  reply_context = jsc_context_new();
}

// Returns null for an unknown label. The pointer stays good while other windows come and go, since
// the vector holds unique_ptrs and moves only those, but it dies with its window.
StageWindow* GtkHost::Impl::find(const std::string& label) {
  for (auto& w : windows) {
    if (w->label == label) return w.get();
  }
  return nullptr;
}

// The region is a raw cairo object and has to be released by hand before the erase frees the
// record. Widgets are left alone, as this is called from the window's own destroy signal.
void GtkHost::Impl::destroy_record(StageWindow* w) {
  if (w->input_shape) cairo_region_destroy(w->input_shape);
  std::erase_if(windows, [w](const std::unique_ptr<StageWindow>& p) { return p.get() == w; });
}

StageWindow* GtkHost::find(const std::string& label) { return impl_->find(label); }

// Builds the window, then the script bridge, then the view, and lists the record before it starts
// the load. Both refusals come first, so there is nothing to undo. Labels must be unique because
// lookups, events and page messages all go by them.
Status GtkHost::create_stage_window(const StageWindowSettings& s) {
  if (s.label.empty()) return fail("a window needs a label");
  if (find(s.label)) return fail("a window labelled " + s.label + " already exists");
  impl_->ensure_web_context();

  auto record = std::make_unique<StageWindow>();
  // The signal handlers below keep this raw pointer. It stays valid when `record` is moved into
  // the list, because the move changes the owner and not the address.
  StageWindow* w = record.get();
  w->label = s.label;
  w->impl = impl_.get();

  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  w->window = GTK_WIDGET(window);
  gtk_window_set_title(window, s.title.c_str());
  gtk_window_set_role(window, s.label.c_str());  // lets tools find a window by its label
  gtk_window_set_decorated(window, s.decorations);
  gtk_window_set_resizable(window, s.resizable);
  gtk_window_set_keep_above(window, s.always_on_top);
  gtk_window_set_skip_taskbar_hint(window, s.skip_taskbar);
  gtk_window_set_skip_pager_hint(window, s.skip_taskbar);
  gtk_window_set_focus_on_map(window, s.focus_on_create);
  gtk_window_set_accept_focus(window, TRUE);  // the page may take keys after the user clicks it
  // Every window starts out on all workspaces; set_visible_on_all_workspaces with false takes that
  // back.
  gtk_window_stick(window);
  if (s.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(w->window);
    // A screen without an RGBA visual returns null, and the window then keeps its default visual.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(w->window, visual);
    gtk_widget_set_app_paintable(w->window, TRUE);
    g_signal_connect(window, "draw", G_CALLBACK(on_draw), nullptr);
  }
  // Connected before the window is first shown, since showing is what realizes and maps it and
  // these handlers must see the first time.
  g_signal_connect(window, "realize", G_CALLBACK(on_realize), w);
  g_signal_connect(window, "map-event", G_CALLBACK(on_map), w);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), w);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), w);

  // The bridge: the relay lives in an isolated world and alone can post to the handler; the page's main
  // world gets the interface. Both only in frames of the shell's own origins.
  w->content = webkit_user_content_manager_new();
  std::string api(embedded::page_api());
  const std::string token = "__WISPKINS_LABEL__";
  // dump() yields a quoted and escaped literal: the label a"b is inserted as "a\"b", so no
  // character in a label can break out of the string in the script.
  api.replace(api.find(token), token.size(), json(s.label).dump());
  // Injection at document start puts the interface in place before the page's own scripts run.
  WebKitUserScript* api_script =
      webkit_user_script_new(api.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kShellOriginPatterns, nullptr);
  WebKitUserScript* relay_script = webkit_user_script_new_for_world(
      std::string(embedded::page_relay()).c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, kShellOriginPatterns, nullptr);
  webkit_user_content_manager_add_script(w->content, relay_script);
  webkit_user_content_manager_add_script(w->content, api_script);
  webkit_user_script_unref(relay_script);
  webkit_user_script_unref(api_script);
  webkit_user_content_manager_register_script_message_handler_with_reply(w->content, kBridgeHandler,
                                                                         kBridgeWorld);
  // The part after the double colon is the signal detail, which limits the callback to messages
  // for this one handler.
  const std::string signal = std::string("script-message-with-reply-received::") + kBridgeHandler;
  // The closure owns the MessageTarget: the lambda deletes it when the signal connection goes
  // away, which happens at the latest with the content manager.
  g_signal_connect_data(
      w->content, signal.c_str(), G_CALLBACK(on_script_message), new MessageTarget{impl_.get(), s.label},
      [](gpointer data, GClosure*) { delete static_cast<MessageTarget*>(data); }, GConnectFlags{});

  // Every view shares the first live view's web process: one process for the whole stage.
  WebKitWebView* related = nullptr;
  // Stays null for the first window. The loop does not stop at a match, so the last view in the
  // list is used; that serves as well, as the views already share a process.
  for (auto& other : impl_->windows) {
    if (other->view) related = other->view;
  }
  // Settings of its own, so that one view's rendering path can change alone.
  WebKitSettings* settings = webkit_settings_new();
  // An idle window starts on the non-composited path; set_window_idle can switch it later on this
  // same settings object.
  webkit_settings_set_hardware_acceleration_policy(
      settings, s.idle ? WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER
                       : webkit_settings_get_hardware_acceleration_policy(impl_->settings));
  // A related view takes its web context from the view it is related to, so the context is named
  // only when there is none to relate to.
  auto* view = static_cast<GObject*>(related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                         w->content, "settings", settings, nullptr)
                          : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->context,
                                         "user-content-manager", w->content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(w->content);  // the view keeps it
  w->view = WEBKIT_WEB_VIEW(view);
  // on_draw clears the window, but the view would still paint an opaque background behind the
  // page. Transparency needs both.
  if (s.transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(w->view, &clear);
  }
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), w);
  // The new view has a floating reference, which the container takes over: from here on the window
  // owns the view and destroys it along with itself.
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));

  // Listed before the load starts, so the page's messages and events can find the window by label.
  // `record` is empty after this, while `w` still points to the same object.
  impl_->windows.push_back(std::move(record));
  webkit_web_view_load_uri(w->view, s.url.c_str());
  if (s.visible) {
    // Shown from the loop, after the caller has had the chance to place and size it: no flash at the
    // window manager's default place.
    GtkWidget* widget = w->window;
    // Keeps the widget's memory valid until the idle callback has run, even if the window is
    // closed first; the callback gives the reference back.
    g_object_ref(widget);
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* widget_ = static_cast<GtkWidget*>(data);
          if (!gtk_widget_in_destruction(widget_)) gtk_widget_show(widget_);
          g_object_unref(widget_);
          return G_SOURCE_REMOVE;
        },
        widget, nullptr);
  }
  return {};
}

bool GtkHost::has_window(const std::string& label) { return find(label) != nullptr; }

// In order of creation, as new records are appended.
std::vector<std::string> GtkHost::window_labels() {
  std::vector<std::string> labels;
  for (auto& w : impl_->windows) labels.push_back(w->label);
  return labels;
}

Status GtkHost::move_window(const std::string& label, int32_t x, int32_t y) {
  StageWindow* w = find(label);
  if (!w) return fail("no window labelled " + label);
  const int scale = window_scale(w);
  // A coordinate that is no multiple of the scale loses its remainder: at scale 2 an x of 101
  // becomes 50, which is physical pixel 100.
  gtk_window_move(GTK_WINDOW(w->window), to_app(x, scale), to_app(y, scale));
  return {};
}

Status GtkHost::resize_window(const std::string& label, uint32_t width, uint32_t height) {
  StageWindow* w = find(label);
  if (!w) return fail("no window labelled " + label);
  const int scale = window_scale(w);
  // GTK needs at least one pixel each way. At scale 2 a width of 1 is rounded down to 0 and then
  // raised to 1.
  const int app_w = std::max(1, to_app(width, scale));
  const int app_h = std::max(1, to_app(height, scale));
  // A window that is not resizable takes its child's requested size, so the view carries the size.
  gtk_widget_set_size_request(GTK_WIDGET(w->view), app_w, app_h);
  gtk_window_resize(GTK_WINDOW(w->window), app_w, app_h);
  return {};
}

Status GtkHost::set_always_on_top(const std::string& label, bool on) {
  StageWindow* w = find(label);
  if (!w) return fail("no window labelled " + label);
  gtk_window_set_keep_above(GTK_WINDOW(w->window), on);
  return {};
}

Status GtkHost::set_visible_on_all_workspaces(const std::string& label, bool on) {
  StageWindow* w = find(label);
  if (!w) return fail("no window labelled " + label);
  if (on) {
    gtk_window_stick(GTK_WINDOW(w->window));
  } else {
    gtk_window_unstick(GTK_WINDOW(w->window));
  }
  return {};
}

Status GtkHost::set_ignore_cursor_events(const std::string& label, bool ignore) {
  StageWindow* w = find(label);
  if (!w) return fail("no window labelled " + label);
  // The region doubles as the flag: non-null means clicks fall through. Returning early when
  // nothing changes keeps a second region from being created over the first, and a null one from
  // being destroyed.
  if (ignore == (w->input_shape != nullptr)) return {};
  if (ignore) {
    w->input_shape = cairo_region_create();  // empty: every click falls through
  } else {
    cairo_region_destroy(w->input_shape);
    // Null has to be in place before apply_input_shape runs: it makes GDK drop the shape, and the
    // old region has just been freed.
    w->input_shape = nullptr;
  }
  apply_input_shape(w);
  return {};
}

Status GtkHost::set_window_idle(const std::string& label, bool idle) {
  StageWindow* w = find(label);
  if (!w) return fail("no window labelled " + label);
  // Idle: the non-composited path, about 25 MB cheaper per full-display view here. On a transparent page it
  // blends repainted areas over the old pixels, so it is right only while nothing on the page moves.
  WebKitSettings* settings = webkit_web_view_get_settings(w->view);
  const auto policy = idle ? WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER : WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
  if (webkit_settings_get_hardware_acceleration_policy(settings) != policy) {
    webkit_settings_set_hardware_acceleration_policy(settings, policy);
  }
  return {};
}

Status GtkHost::close_window(const std::string& label) {
  StageWindow* w = find(label);
  if (!w) return fail("no window labelled " + label);
  impl_->flush_events();  // what was sent before the close still reaches the page
  w->shell_closing = true;
  // Runs on_destroy before it returns, which frees the record, so `w` must not be used below. It
  // is also why the flush comes first: afterwards the window is no longer in the list.
  gtk_widget_destroy(w->window);  // no delete-event: not a close request
  return {};
}

Result<double> GtkHost::scale_factor(const std::string& label) {
  StageWindow* w = find(label);
  if (!w) return fail("no window labelled " + label);
  return static_cast<double>(window_scale(w));
}

Result<PhysicalPoint> GtkHost::outer_position(const std::string& label) {
  StageWindow* w = find(label);
  if (!w) return fail("no window labelled " + label);
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(w->window), &x, &y);
  const int scale = window_scale(w);
  // The reverse of the division in move_window, from application pixels back to physical ones.
  return PhysicalPoint{x * scale, y * scale};
}

Result<std::optional<Display>> GtkHost::current_display(const std::string& label) {
  StageWindow* w = find(label);
  if (!w) return fail("no window labelled " + label);
  GdkDisplay* display = gtk_widget_get_display(w->window);
  GdkWindow* gdk_window = gtk_widget_get_window(w->window);
  GdkMonitor* monitor = nullptr;
  // Before the window is realized there is no GdkWindow to ask about, so the position GTK holds
  // for it selects the monitor.
  if (gdk_window) {
    monitor = gdk_display_get_monitor_at_window(display, gdk_window);
  } else {
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(w->window), &x, &y);
    monitor = gdk_display_get_monitor_at_point(display, x, y);
  }
  // A known window without a monitor is a success with an empty value; only an unknown label is an
  // error.
  if (!monitor) return std::optional<Display>{};
  return std::optional<Display>{to_display(monitor)};
}

Status GtkHost::navigate(const std::string& label, const std::string& url) {
  StageWindow* w = find(label);
  if (!w) return fail("no window labelled " + label);
  impl_->flush_events();  // events sent before the navigation belong to the old page
  webkit_web_view_load_uri(w->view, url.c_str());
  return {};
}

Status GtkHost::eval_script(const std::string& label, const std::string& script) {
  StageWindow* w = find(label);
  if (!w) return fail("no window labelled " + label);
  // The null world name selects the page's main world, unlike the event scripts in flush_events.
  // No callback is passed, so success means that the script was handed over, not that it ran
  // without error.
  webkit_web_view_evaluate_javascript(w->view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
  return {};
}

// Counterpart of on_app_request: the name a.html becomes the path /a.html there, so `name` comes
// without a leading slash.
std::string GtkHost::builtin_page_url(const std::string& name) {
  return std::string(kAppScheme) + "://localhost/" + name;
}

// --- events -------------------------------------------------------------------------------------------

void GtkHost::queue_event(std::string target, const std::string& event, const json& payload, Status& status) {
  std::string text;
  try {
    // Encoding happens before the lock is taken. dump() throws on strings that are not valid
    // UTF-8; the error then goes out through `status` and nothing is queued.
    text = payload.dump();
  } catch (const json::exception& e) {
    status = fail(std::string("event payload cannot be encoded: ") + e.what());
    return;
  }
  bool schedule = false;
  {
    std::lock_guard lock(impl_->events_mutex);
    impl_->events.push_back({std::move(target), event, std::move(text)});
    // Three events queued before the loop wakes cause one wake-up, as only the first finds the
    // flag false. flush_events clears the flag under the same lock that takes the batch, so an
    // event arriving after that schedules a new one.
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
  // The empty target stands for every window.
  queue_event("", event, payload, status);
  return status;
}

Status GtkHost::emit_to(const std::string& label, const std::string& event, const json& payload) {
  Status status;
  // Refused because queue_event would take an empty label as a broadcast.
  if (label.empty()) return fail("an event target needs a label");
  queue_event(label, event, payload, status);
  return status;
}

// Belongs on the main loop, as it walks the window list and calls WebKit. The swap keeps the lock
// short and lets other threads queue while scripts are built. An event whose target has no window
// is dropped with the batch.
void GtkHost::Impl::flush_events() {
  std::vector<QueuedEvent> batch;
  {
    std::lock_guard lock(events_mutex);
    batch.swap(events);
    flush_scheduled = false;
  }
  // Happens when close_window or navigate has flushed already and the scheduled wake-up still
  // comes.
  if (batch.empty()) return;
  for (auto& w : windows) {
    std::vector<EventText> mine;
    for (const auto& e : batch) {
      // With one broadcast and one event for "main" in the batch, "main" gets both in the order
      // they were sent and another window gets only the broadcast.
      if (e.target.empty() || e.target == w->label) mine.emplace_back(e.name, e.payload);
    }
    if (mine.empty()) continue;
    const std::string script = delivery_script(mine);
    // Runs in the relay's isolated world, not among the page's own scripts.
    webkit_web_view_evaluate_javascript(w->view, script.data(), static_cast<gssize>(script.size()), kBridgeWorld,
                                        nullptr, nullptr, nullptr, nullptr);
  }
}

// --- page bridge --------------------------------------------------------------------------------------

void GtkHost::Impl::on_message(const std::string& label, JSCValue* value, WebKitScriptMessageReply* reply) {
  // Each way out of this function either answers through this object or leaves a copy with the
  // command. The extra reference keeps the reply alive after the signal handler returns.
  auto pending = std::make_shared<PendingReply>(this, webkit_script_message_reply_ref(reply));
  StageWindow* w = find(label);
  // The relay only exists in the shell's own frames; a top document of another origin is refused too.
  const char* uri = w ? webkit_web_view_get_uri(w->view) : nullptr;
  if (!uri || !is_shell_origin(uri)) {
    pending->answer(encode_reply(fail("the page bridge is not available to this page")));
    return;
  }
  if (!jsc_value_is_string(value)) {
    pending->answer(encode_reply(fail("malformed bridge message")));
    return;
  }
  char* raw = jsc_value_to_string(value);
  auto call = decode_message(label, raw);
  g_free(raw);
  if (!call) {
    pending->answer(encode_reply(fail(call.error())));
    return;
  }
  // Names with the host prefix are answered right here and never reach the command callback.
  if (call->name.starts_with(kHostCommandPrefix)) {
    pending->answer(encode_reply(host_command(label, call->name, call->args_json)));
    return;
  }
  if (!callbacks.command) {
    pending->answer(encode_reply(fail("Command " + call->name + " not found")));
    return;
  }
  try {
    // The lambda's copy keeps the pending reply alive for as long as the command holds on to its
    // callback, on whatever thread it ends.
    callbacks.command(*call, [pending](Result<json> result) { pending->answer(encode_reply(result)); });
  } catch (const std::exception& e) {
    // Covers only what is thrown before the call returns. If the command had already answered,
    // this second answer is ignored.
    pending->answer(encode_reply(fail(e.what())));
  }
}

// Checks the window's capability first, then the arguments, then that the window exists, and only
// then compares names. A failure becomes an error reply to the page.
Result<json> GtkHost::Impl::host_command(const std::string& label, const std::string& name,
                                         const std::string& args_json) {
  if (!capability_allows(label)) return fail(name + " is not allowed for window " + label);
  // With exceptions switched off, bad JSON comes back as a discarded value. An object is required
  // even by commands that read no argument, so "null" or "[]" is refused.
  const json args = json::parse(args_json, nullptr, false);
  if (args.is_discarded() || !args.is_object()) return fail("invalid arguments for " + name);
  auto flag = [&]() -> Result<bool> {
    const auto it = args.find("on");
    // No conversion takes place: 1 or "true" is refused, just like a missing key.
    if (it == args.end() || !it->is_boolean()) return fail(name + " needs a boolean `on`");
    return it->get<bool>();
  };
  auto text = [&](const char* key) -> Result<std::string> {
    const auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return fail(name + std::string(" needs a string `") + key + "`");
    return it->get<std::string>();
  };
  // Success without a value reaches the page as null.
  auto done = [](const Status& s) -> Result<json> {
    if (!s) return fail(s.error());
    return json(nullptr);
  };
  StageWindow* w = find(label);
  if (!w) return fail("no window labelled " + label);

  if (name == "host:set_ignore_cursor_events") {
    const auto on = flag();
    return on ? done(host->set_ignore_cursor_events(label, *on)) : fail(on.error());
  }
  if (name == "host:set_always_on_top") {
    const auto on = flag();
    return on ? done(host->set_always_on_top(label, *on)) : fail(on.error());
  }
  if (name == "host:set_visible_on_all_workspaces") {
    const auto on = flag();
    return on ? done(host->set_visible_on_all_workspaces(label, *on)) : fail(on.error());
  }
  if (name == "host:start_dragging") {
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(w->window)));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // Passes button 1 and the pointer's present position, as the page sends neither. Outside an
    // event the time is GDK_CURRENT_TIME.
    gtk_window_begin_move_drag(GTK_WINDOW(w->window), 1, x, y, gtk_get_current_event_time());
    return json(nullptr);
  }
  if (name == "host:close") {
    // This posts a delete event and returns, so the window still exists while the result is built.
    gtk_window_close(GTK_WINDOW(w->window));  // like a user's close: a close request
    return json(nullptr);
  }
  if (name == "host:scale_factor") return json(static_cast<double>(window_scale(w)));
  if (name == "host:outer_position") {
    const auto p = host->outer_position(label);
    if (!p) return fail(p.error());
    return json{{"x", p->x}, {"y", p->y}};
  }
  if (name == "host:size") {
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
    const int scale = window_scale(w);
    return json{{"width", width * scale}, {"height", height * scale}};
  }
  if (name == "host:cursor_position") {
    const auto p = host->pointer_position();
    if (!p) return fail(p.error());
    return json{{"x", p->x}, {"y", p->y}};
  }
  if (name == "host:monitors") {
    json list = json::array();
    GdkDisplay* display = gdk_display_get_default();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    }
    return list;
  }
  if (name == "host:current_monitor") {
    GdkWindow* gdk_window = gtk_widget_get_window(w->window);
    GdkMonitor* monitor =
        gdk_window ? gdk_display_get_monitor_at_window(gdk_display_get_default(), gdk_window) : nullptr;
    // Null for a window that is not realized yet or has no monitor.
    return monitor ? monitor_json(monitor) : json(nullptr);
  }
  if (name == "host:primary_monitor") {
    GdkMonitor* monitor = gdk_display_get_primary_monitor(gdk_display_get_default());
    return monitor ? monitor_json(monitor) : json(nullptr);
  }
  if (name == "host:emit" || name == "host:emit_to") {
    const auto event = text("event");
    if (!event) return fail(event.error());
    // A missing payload is sent as null and is not an error.
    const json payload = args.value("payload", json(nullptr));
    if (name == "host:emit") return done(host->emit_all(*event, payload));
    const auto target = text("label");
    if (!target) return fail(target.error());
    return done(host->emit_to(*target, *event, payload));
  }
  if (name == "host:open_url") {
    const auto url = text("url");
    if (!url) return fail(url.error());
    // The URL must pass this check before it is handed to the system.
    if (!opener_allows(*url)) return fail("opening " + *url + " is not allowed");
    return done(host->open_url(*url));
  }
  if (name == "host:app_name") return json(identity.product_name);
  if (name == "host:app_version") return json(identity.version);
  if (name == "host:app_identifier") return json(identity.app_id);
  return fail("Command " + name + " not found");
}

}  // namespace wispkins::gtk
