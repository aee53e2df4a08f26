// Stage windows and their web views: creation, placement, the window operations and queries.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>

#include "host/gtk/gtk_host_impl.h"

namespace wispkins::gtk {
namespace {

// GDK positions windows in application pixels; the seam speaks physical ones. Round towards negative
// infinity so a window left of the origin stays left of it.
int to_app(int64_t physical, int scale) {
  return static_cast<int>(std::floor(static_cast<double>(physical) / static_cast<double>(scale)));
}

int window_scale(StageWindow* w) {
  return std::max(1, gtk_widget_get_scale_factor(w->window));
}

gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer) {
  // The window is app-paintable with an RGBA visual: clear it so only the web view's pixels show.
  cairo_save(cr);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;
}

void apply_input_shape(StageWindow* w) {
  GdkWindow* gdk_window = gtk_widget_get_window(w->window);
  if (gdk_window) gdk_window_input_shape_combine_region(gdk_window, w->input_shape, 0, 0);
}

// What a page paints in its first moments after loading (late images, fonts, its own set-up) lands on a
// still empty view; only what it repaints after that can leave old pixels behind on the idle path.
constexpr std::chrono::milliseconds kSettle{1000};
constexpr gint64 kNotLoaded = G_MAXINT64;  // `still_until` of a view whose page has not loaded yet

gint64 settled_at() {
  return g_get_monotonic_time() + std::chrono::microseconds(kSettle).count();
}

// Draws of `w`'s view in the next moment do not count as the page repainting. A window that was moved,
// resized or mapped is drawn again whole, from the picture the view has or from a fresh one at its new size.
void hold_still(StageWindow* w) {
  w->still_until = std::max(w->still_until, settled_at());
}

gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<StageWindow*>(data);
  hold_still(w);
  // Some window managers copy the input shape to their frame only when it changes after mapping.
  apply_input_shape(w);
  return FALSE;
}

gboolean on_configure(GtkWidget*, GdkEvent*, gpointer data) {
  hold_still(static_cast<StageWindow*>(data));
  return FALSE;
}

void on_realize(GtkWidget* widget, gpointer data) {
  auto* w = static_cast<StageWindow*>(data);
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  gdk_window_set_functions(gdk_window, static_cast<GdkWMFunction>(GDK_FUNC_MOVE | GDK_FUNC_CLOSE));
  apply_input_shape(w);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<StageWindow*>(data);
  if (!w->shell_closing && w->impl->callbacks.close_requested) {
    const std::string label = w->label;  // the callback may end up closing this window
    w->impl->callbacks.close_requested(label);
  }
  return FALSE;  // never vetoed
}

// Runs `task` on the main loop after `delay` for the window of `w`'s current view, if that view still has
// one then: a task meant for a closed window or a replaced view is dropped.
void later_for_view(StageWindow* w, std::chrono::milliseconds delay, void (*task)(StageWindow*)) {
  // A reference of its own, so the address cannot be reused by a later view meanwhile.
  std::shared_ptr<WebKitWebView> view(WEBKIT_WEB_VIEW(g_object_ref(w->view)), g_object_unref);
  GtkHost::Impl* impl = w->impl;
  impl->add_timer(
      delay,
      [impl, view, task] {
        for (auto& now : impl->windows) {
          if (now->view == view.get()) return task(now.get());
        }
      },
      false);
}

void set_accelerated(StageWindow* w, bool on) {
  WebKitSettings* settings = webkit_web_view_get_settings(w->view);
  const auto policy =
      on ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
  if (webkit_settings_get_hardware_acceleration_policy(settings) != policy) {
    webkit_settings_set_hardware_acceleration_policy(settings, policy);
  }
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<StageWindow*>(data);
  // Events wait from the start of a load (the shell's, the page's own, a reload) until the new document has
  // announced itself; signals of the main frame only, in the order the web process sent them, so an
  // announcement of the new document always comes after its commit.
  if (event == WEBKIT_LOAD_STARTED) w->impl->events->load_started(w->label);
  if (event == WEBKIT_LOAD_COMMITTED) w->impl->events->document_replaced(w->label);
  if (event == WEBKIT_LOAD_FINISHED) w->still_until = settled_at();  // no earlier hold lasts longer
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent event, gchar*, GError*, gpointer data) {
  auto* w = static_cast<StageWindow*>(data);
  // Failed before it committed: the document that was there stays.
  if (event == WEBKIT_LOAD_STARTED) w->impl->events->load_failed(w->label);
  return FALSE;  // WebKit's own handling goes on
}

gboolean on_view_draw(GtkWidget*, cairo_t*, gpointer data) {
  auto* w = static_cast<StageWindow*>(data);
  if (w->idle && !w->leaving_idle && g_get_monotonic_time() >= w->still_until) {
    // Not from inside the draw: the switch rebuilds how the view is drawn.
    w->leaving_idle = true;
    later_for_view(w, std::chrono::milliseconds(0), [](StageWindow* now) {
      now->leaving_idle = false;
      if (!now->idle) return;
      now->idle = false;
      set_accelerated(now, true);
      std::cerr << "window " << now->label << " repainted: composited from now on\n";
    });
  }
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<StageWindow*>(data);
  w->impl->destroy_record(w);
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* w = static_cast<StageWindow*>(data);
  std::cerr << "web content of window " << w->label << " ended ("
            << (reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory") << "); reloading\n";
  w->impl->events->document_replaced(w->label);  // its listeners went with it
  webkit_web_view_reload(view);
}

// Gives `w` a new web view on the idle path or the composited one, in the web process of `related` if
// there is one. A view the window had is dropped, and the new one takes its size.
void add_view(StageWindow* w, WebKitWebView* related, bool idle) {
  GtkHost::Impl* impl = w->impl;
  // Settings of its own, so that one view's rendering path can change alone.
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(
      settings, idle ? WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER
                     : webkit_settings_get_hardware_acceleration_policy(impl->settings));
  auto* view = static_cast<GObject*>(
      related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                             w->content, "settings", settings, nullptr)
              : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl->context, "user-content-manager",
                             w->content, "settings", settings, nullptr));
  g_object_unref(settings);
  w->view = WEBKIT_WEB_VIEW(view);
  if (gtk_widget_get_app_paintable(w->window)) {  // a transparent window
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(w->view, &clear);
  }
  w->idle = idle;
  w->still_until = kNotLoaded;
  w->leaving_idle = false;
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), w);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), w);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), w);
  g_signal_connect(view, "draw", G_CALLBACK(on_view_draw), w);
  watch_navigation(w, w->view);
  if (GtkWidget* old = gtk_bin_get_child(GTK_BIN(w->window))) {
    int width = -1, height = -1;
    gtk_widget_get_size_request(old, &width, &height);
    gtk_widget_set_size_request(GTK_WIDGET(view), width, height);
    g_signal_handlers_disconnect_by_data(old, w);
    gtk_container_remove(GTK_CONTAINER(w->window), old);  // the window held the only reference
  }
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
}

}  // namespace

void GtkHost::Impl::ensure_web_context() {
  if (context) return;
  // Rasterise page content on the CPU and only composite with GL: without a GPU this saves the web process
  // about 40 MB and costs no measurable CPU. Set before the first web process starts, which inherits it;
  // a value the user set is kept.
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  const auto dir = host->data_dir();
  const std::string base = dir ? (*dir / "webdata").string() : std::string();
  const std::string cache = (std::filesystem::path(g_get_user_cache_dir()) / identity.app_id).string();
  // A check run writes nothing below the user's data and cache directories.
  WebKitWebsiteDataManager* data =
      identity.check_run
          ? webkit_website_data_manager_new_ephemeral()
          : webkit_website_data_manager_new("base-data-directory", base.empty() ? nullptr : base.c_str(),
                                            "base-cache-directory", cache.c_str(), nullptr);
  // The stage's one web process runs all day. Above 40 MB of its own memory WebKit releases caches and free
  // heap at every poll (every 30 s), which keeps it a few MB smaller; above 180 MB it also drops compiled
  // code and decoded images. It is never killed for its size.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, 200);
  webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.9);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.2);
  webkit_memory_pressure_settings_set_poll_interval(pressure, 30);
  context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                            "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(data);
  // No back-forward cache and small memory caches: the stage shows one page per window.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  register_schemes();
  refuse_downloads(context);
  bridge_origins = callbacks.bridge.origin_patterns;

  settings = webkit_settings_new();
  // Composited rendering, though it costs memory: without it this WebKit blends each repainted area over
  // the old pixels, so on a transparent page a moving element leaves a trail and a new page shows through
  // to the previous one.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
}

StageWindow* GtkHost::Impl::find(const std::string& label) {
  for (auto& w : windows) {
    if (w->label == label) return w.get();
  }
  return nullptr;
}

void GtkHost::Impl::destroy_record(StageWindow* w) {
  events->remove_window(w->label);
  if (w->input_shape) cairo_region_destroy(w->input_shape);
  std::erase_if(windows, [w](const std::unique_ptr<StageWindow>& p) { return p.get() == w; });
}

StageWindow* GtkHost::find(const std::string& label) {
  return impl_->find(label);
}

Status GtkHost::create_stage_window(const StageWindowSettings& s) {
  if (s.label.empty()) return fail("a window needs a label");
  if (find(s.label)) return fail("a window labelled " + s.label + " already exists");
  impl_->ensure_web_context();

  auto record = std::make_unique<StageWindow>();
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
  gtk_window_stick(window);
  if (s.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(w->window);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(w->window, visual);
    gtk_widget_set_app_paintable(w->window, TRUE);
    g_signal_connect(window, "draw", G_CALLBACK(on_draw), nullptr);
  }
  g_signal_connect(window, "realize", G_CALLBACK(on_realize), w);
  g_signal_connect(window, "map-event", G_CALLBACK(on_map), w);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), w);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), w);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), w);

  w->content = webkit_user_content_manager_new();
  impl_->install_bridge(w);
  w->always_on_top = s.always_on_top;

  // Every view shares the first live view's web process: one process for the whole stage.
  WebKitWebView* related = nullptr;
  for (auto& other : impl_->windows) {
    if (other->view) related = other->view;
  }
  add_view(w, related, s.idle);
  g_object_unref(w->content);  // the view keeps it

  impl_->windows.push_back(std::move(record));
  impl_->events->add_window(s.label);
  webkit_web_view_load_uri(w->view, s.url.c_str());
  if (s.visible) {
    // Shown from the loop, after the caller has had the chance to place and size it: no flash at the
    // window manager's default place.
    GtkWidget* widget = w->window;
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

bool GtkHost::has_window(const std::string& label) {
  return find(label) != nullptr;
}

std::vector<std::string> GtkHost::window_labels() {
  std::vector<std::string> labels;
  for (auto& w : impl_->windows) labels.push_back(w->label);
  return labels;
}

Status GtkHost::move_window(const std::string& label, int32_t x, int32_t y) {
  StageWindow* w = find(label);
  if (!w) return fail("no window labelled " + label);
  const int scale = window_scale(w);
  gtk_window_move(GTK_WINDOW(w->window), to_app(x, scale), to_app(y, scale));
  return {};
}

Status GtkHost::resize_window(const std::string& label, uint32_t width, uint32_t height) {
  StageWindow* w = find(label);
  if (!w) return fail("no window labelled " + label);
  const int scale = window_scale(w);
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
  w->always_on_top = on;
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
  if (ignore == (w->input_shape != nullptr)) return {};
  if (ignore) {
    w->input_shape = cairo_region_create();  // empty: every click falls through
  } else {
    cairo_region_destroy(w->input_shape);
    w->input_shape = nullptr;
  }
  apply_input_shape(w);
  return {};
}

Status GtkHost::set_window_idle(const std::string& label, bool idle) {
  StageWindow* w = find(label);
  if (!w) return fail("no window labelled " + label);
  // Idle: the non-composited path, about 25 MB cheaper per full-display view here. On a transparent page it
  // blends repainted areas over the old pixels, so the view leaves it by itself once its page repaints.
  w->idle = idle;
  set_accelerated(w, !idle);
  return {};
}

Status GtkHost::set_window_visible(const std::string& label, bool visible) {
  StageWindow* w = find(label);
  if (!w) return fail("no window labelled " + label);
  // Hiding unmaps the window but keeps its web view and page alive; showing maps it again, and the map
  // handler puts the input shape back.
  if (visible) {
    gtk_widget_show(w->window);
  } else {
    gtk_widget_hide(w->window);
  }
  return {};
}

Status GtkHost::close_window(const std::string& label) {
  StageWindow* w = find(label);
  if (!w) return fail("no window labelled " + label);
  impl_->events->deliver();  // what was sent before the close still reaches a page that listens
  w->shell_closing = true;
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
  return PhysicalPoint{x * scale, y * scale};
}

Result<std::optional<Display>> GtkHost::current_display(const std::string& label) {
  StageWindow* w = find(label);
  if (!w) return fail("no window labelled " + label);
  GdkDisplay* display = gtk_widget_get_display(w->window);
  GdkWindow* gdk_window = gtk_widget_get_window(w->window);
  GdkMonitor* monitor = nullptr;
  if (gdk_window) {
    monitor = gdk_display_get_monitor_at_window(display, gdk_window);
  } else {
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(w->window), &x, &y);
    monitor = gdk_display_get_monitor_at_point(display, x, y);
  }
  if (!monitor) return std::optional<Display>{};
  return std::optional<Display>{to_display(monitor)};
}

Status GtkHost::navigate(const std::string& label, const std::string& url) {
  StageWindow* w = find(label);
  if (!w) return fail("no window labelled " + label);
  impl_->events->deliver();                    // events sent before the navigation belong to the old page
  impl_->events->navigation_requested(label);  // and the ones sent from now on to the new one
  if (w->idle) {
    // The idle path would draw the new page over what the old one left on screen, and compositing while it
    // loads keeps what compositing took in the web process: a fresh view, still idle, replaces this one.
    add_view(w, w->view, true);
  }
  webkit_web_view_load_uri(w->view, url.c_str());
  return {};
}

Status GtkHost::eval_script(const std::string& label, const std::string& script) {
  StageWindow* w = find(label);
  if (!w) return fail("no window labelled " + label);
  webkit_web_view_evaluate_javascript(w->view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
  return {};
}

// --- window queries and page-requested operations -----------------------------------------------------

Result<std::string> GtkHost::window_title(const std::string& label) {
  StageWindow* w = find(label);
  if (!w) return fail("no window labelled " + label);
  const char* title = gtk_window_get_title(GTK_WINDOW(w->window));
  return std::string(title ? title : "");
}

Result<std::optional<std::string>> GtkHost::window_theme(const std::string& label) {
  StageWindow* w = find(label);
  if (!w) return fail("no window labelled " + label);
  GtkSettings* settings = gtk_widget_get_settings(w->window);
  gboolean prefer_dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme,
               nullptr);
  // GTK themes name their dark variants so ("Adwaita-dark"); there is no other signal on X11.
  gchar* lower = theme ? g_ascii_strdown(theme, -1) : nullptr;
  const bool dark = prefer_dark || (lower && g_strrstr(lower, "dark"));
  g_free(lower);
  g_free(theme);
  return std::optional<std::string>(dark ? "dark" : "light");
}

Result<WindowState> GtkHost::window_state(const std::string& label) {
  StageWindow* w = find(label);
  if (!w) return fail("no window labelled " + label);
  GdkWindow* gdk_window = gtk_widget_get_window(w->window);
  const GdkWindowState flags = gdk_window ? gdk_window_get_state(gdk_window) : GdkWindowState{};
  WindowState state;
  state.maximized = flags & GDK_WINDOW_STATE_MAXIMIZED;
  state.minimized = flags & GDK_WINDOW_STATE_ICONIFIED;
  state.fullscreen = flags & GDK_WINDOW_STATE_FULLSCREEN;
  state.focused = gtk_window_is_active(GTK_WINDOW(w->window));
  state.visible = gtk_widget_get_visible(w->window);
  state.decorated = gtk_window_get_decorated(GTK_WINDOW(w->window));
  state.resizable = gtk_window_get_resizable(GTK_WINDOW(w->window));
  state.always_on_top = w->always_on_top;
  return state;
}

Result<PhysicalSize> GtkHost::window_size(const std::string& label) {
  StageWindow* w = find(label);
  if (!w) return fail("no window labelled " + label);
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
  const int scale = window_scale(w);
  return PhysicalSize{static_cast<uint32_t>(std::max(0, width * scale)),
                      static_cast<uint32_t>(std::max(0, height * scale))};
}

Status GtkHost::toggle_maximize(const std::string& label) {
  StageWindow* w = find(label);
  if (!w) return fail("no window labelled " + label);
  if (gtk_window_is_maximized(GTK_WINDOW(w->window))) {
    gtk_window_unmaximize(GTK_WINDOW(w->window));
  } else {
    gtk_window_maximize(GTK_WINDOW(w->window));
  }
  return {};
}

Status GtkHost::start_dragging(const std::string& label) {
  StageWindow* w = find(label);
  if (!w) return fail("no window labelled " + label);
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w->window));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return fail("no pointer");
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(w->window), 1, x, y, gtk_get_current_event_time());
  return {};
}

Result<PhysicalRect> GtkHost::webview_bounds(const std::string& label) {
  StageWindow* w = find(label);
  if (!w) return fail("no window labelled " + label);
  GtkAllocation area{};
  gtk_widget_get_allocation(GTK_WIDGET(w->view), &area);
  const int scale = window_scale(w);
  return PhysicalRect{area.x * scale, area.y * scale, static_cast<uint32_t>(std::max(0, area.width * scale)),
                      static_cast<uint32_t>(std::max(0, area.height * scale))};
}

Status GtkHost::toggle_devtools(const std::string& label) {
  StageWindow* w = find(label);
  if (!w) return fail("no window labelled " + label);
  // The inspector needs the developer extras; they stay off until a page first asks for them.
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(w->view), TRUE);
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(w->view);
  // The inspector has a web view of its own only while it is shown, however it was closed.
  if (webkit_web_inspector_get_web_view(inspector)) {
    webkit_web_inspector_close(inspector);
  } else {
    webkit_web_inspector_show(inspector);
  }
  return {};
}

}  // namespace wispkins::gtk
