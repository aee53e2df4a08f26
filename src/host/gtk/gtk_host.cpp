// Life cycle, threads, displays, tray, shortcuts, deep links and the other process-wide facilities.
#include "host/gtk/gtk_host.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "assets/assets.h"
#include "host/gtk/autostart.h"
#include "host/gtk/gtk_host_impl.h"
#include "host/gtk/opener.h"
#include "host/gtk/session.h"
#include "host/gtk/tray.h"

namespace wispkins::gtk {
namespace {

void run_task(gpointer data, gpointer) {
  std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(data));
  try {
    (*task)();
  } catch (const std::exception& e) {
    std::cerr << "background task failed: " << e.what() << "\n";
  } catch (...) {
    std::cerr << "background task failed\n";
  }
}

void run_on_main(const std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& e) {
    std::cerr << "main-thread task failed: " << e.what() << "\n";
  } catch (...) {
    std::cerr << "main-thread task failed\n";
  }
}

gboolean run_posted(gpointer data) {
  std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(data));
  run_on_main(*task);
  return G_SOURCE_REMOVE;
}

struct Timer {
  GtkHost::Impl* impl;
  Host::TimerId id;
  bool repeat;
  std::function<void()> task;
};

gboolean run_timer(gpointer data) {
  auto* timer = static_cast<Timer*>(data);
  run_on_main(timer->task);
  if (timer->repeat) return G_SOURCE_CONTINUE;
  timer->impl->forget_timer(timer->id);
  return G_SOURCE_REMOVE;
}

void delete_timer(gpointer data) {
  delete static_cast<Timer*>(data);
}

void on_activate(GApplication*, gpointer data) {
  static_cast<GtkHost::Impl*>(data)->start();
}

void on_open(GApplication*, GFile** files, gint count, gchar*, gpointer data) {
  auto* impl = static_cast<GtkHost::Impl*>(data);
  impl->start();
  json urls = json::array();
  for (gint i = 0; i < count; ++i) {
    char* uri = g_file_get_uri(files[i]);
    if (uri) urls.push_back(uri);
    g_free(uri);
  }
  impl->deep_links.arrive(urls.dump(-1, ' ', false, json::error_handler_t::replace));
}

}  // namespace

int screen_scale() {
  if (stage_path() == StagePath::LayerShell) return 1;
  GdkScreen* screen = gdk_screen_get_default();
  if (!screen) return 1;
  return std::max(1, gdk_window_get_scale_factor(gdk_screen_get_root_window(screen)));
}

Display to_display(GdkMonitor* monitor) {
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  // On Wayland GDK gives each output's place and size in the compositor's logical layout (xdg-output): that
  // layout is the desktop space there, so its pixels count as the physical ones and every scale is 1.
  const int scale =
      stage_path() == StagePath::LayerShell ? 1 : std::max(1, gdk_monitor_get_scale_factor(monitor));
  return Display{area.x * scale, area.y * scale, static_cast<uint32_t>(area.width * scale),
                 static_cast<uint32_t>(area.height * scale), static_cast<double>(scale)};
}

GtkHost::GtkHost(int argc, char** argv, HostIdentity identity) : impl_(std::make_unique<Impl>()) {
  impl_->path = prepare_stage_path();  // before anything starts GTK
  impl_->host = this;
  impl_->identity = std::move(identity);
  impl_->argc = argc;
  impl_->argv = argv;
  impl_->main_thread = std::this_thread::get_id();
  impl_->make_event_queue();
  impl_->pool = g_thread_pool_new(run_task, nullptr, 4, FALSE, nullptr);
}

GtkHost::~GtkHost() {
  // Queued tasks are dropped and running ones are not waited for: a download must not hold up the exit.
  if (impl_->pool) g_thread_pool_free(impl_->pool, TRUE, FALSE);
  for (const auto& [id, source] : impl_->timers) {
    g_source_destroy(source);
    g_source_unref(source);
  }
  if (impl_->app) g_object_unref(impl_->app);
}

void GtkHost::Impl::start() {
  if (started) return;
  started = true;
  g_application_hold(G_APPLICATION(app));
  // The startup hook runs from the loop itself, once it is turning.
  host->post_main([this] {
    loop_running = true;
    Status status = callbacks.startup ? callbacks.startup() : Status{};
    if (!status) {
      std::cerr << "startup failed: " << status.error() << "\n";
      host->request_exit(1);
      return;
    }
    start_fullscreen_watch();
    start_frame_meter();
  });
}

int GtkHost::run(HostCallbacks callbacks) {
  impl_->callbacks = std::move(callbacks);
  const std::string& id = impl_->identity.app_id;
  if (!g_application_id_is_valid(id.c_str())) {
    std::cerr << "invalid application identifier: " << id << "\n";
    return 1;
  }
  // Single instance on the session bus; without a bus the shell still runs, just not as the only one. A check
  // run never hands itself over to a running shell.
  const auto any = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_OPEN | G_APPLICATION_NON_UNIQUE);
  const std::vector<GApplicationFlags> attempts =
      impl_->identity.check_run ? std::vector<GApplicationFlags>{any}
                                : std::vector<GApplicationFlags>{G_APPLICATION_HANDLES_OPEN, any};
  for (GApplicationFlags flags : attempts) {
    impl_->app = gtk_application_new(id.c_str(), flags);
    g_signal_connect(impl_->app, "activate", G_CALLBACK(on_activate), impl_.get());
    g_signal_connect(impl_->app, "open", G_CALLBACK(on_open), impl_.get());
    GError* error = nullptr;
    if (g_application_register(G_APPLICATION(impl_->app), nullptr, &error)) break;
    std::cerr << "single-instance registration failed: " << (error ? error->message : "unknown error")
              << "\n";
    g_clear_error(&error);
    g_clear_object(&impl_->app);
  }
  if (!impl_->app) return 1;
  const bool remote = g_application_get_is_remote(G_APPLICATION(impl_->app));
  const int status = g_application_run(G_APPLICATION(impl_->app), impl_->argc, impl_->argv);
  impl_->loop_running = false;
  impl_->portal_shortcuts.reset();  // closes the portal sessions while the bus connection is still up
  if (remote) return status;        // the running shell got our URLs
  return impl_->exit_status.load();
}

void GtkHost::post_main(std::function<void()> task) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(task)), nullptr);
}

Host::TimerId GtkHost::Impl::add_timer(std::chrono::milliseconds delay, std::function<void()> task,
                                       bool repeat) {
  const auto lowest = repeat ? std::chrono::milliseconds(1) : std::chrono::milliseconds(0);
  const auto interval = std::clamp(delay, lowest, std::chrono::milliseconds(G_MAXUINT));
  GSource* source = g_timeout_source_new(static_cast<guint>(interval.count()));
  TimerId id = 0;
  {
    // The table keeps the creation reference, so a cancel from another thread finds a live source.
    std::lock_guard lock(timers_mutex);
    id = ++last_timer;
    timers.emplace(id, source);
  }
  g_source_set_callback(source, run_timer, new Timer{this, id, repeat, std::move(task)}, delete_timer);
  g_source_attach(source, nullptr);
  return id;
}

void GtkHost::Impl::forget_timer(TimerId id) {
  GSource* source = nullptr;
  {
    std::lock_guard lock(timers_mutex);
    auto it = timers.find(id);
    if (it == timers.end()) return;
    source = it->second;
    timers.erase(it);
  }
  g_source_unref(source);
}

Host::TimerId GtkHost::run_after(std::chrono::milliseconds delay, std::function<void()> task) {
  return impl_->add_timer(delay, std::move(task), false);
}

Host::TimerId GtkHost::run_every(std::chrono::milliseconds period, std::function<void()> task) {
  return impl_->add_timer(period, std::move(task), true);
}

void GtkHost::cancel_timer(TimerId id) {
  GSource* source = nullptr;
  {
    std::lock_guard lock(impl_->timers_mutex);
    auto it = impl_->timers.find(id);
    if (it == impl_->timers.end()) return;
    source = it->second;
    impl_->timers.erase(it);
  }
  // Thread-safe in GLib: a source that is destroyed is never dispatched again.
  g_source_destroy(source);
  g_source_unref(source);
}

bool GtkHost::is_main_thread() {
  return std::this_thread::get_id() == impl_->main_thread;
}

void GtkHost::run_async(std::function<void()> task) {
  auto* data = new std::function<void()>(std::move(task));
  GError* error = nullptr;
  if (!g_thread_pool_push(impl_->pool, data, &error)) {
    // No worker could be started: run it on a thread of its own rather than lose it.
    g_clear_error(&error);
    std::thread([data] { run_task(data, nullptr); }).detach();
  }
}

void GtkHost::request_exit(int status) {
  impl_->exit_status = status;
  if (!impl_->loop_running) {
    // No loop to ask: end the process here with the same status.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
  }
  post_main([this] {
    impl_->loop_running = false;
    g_application_quit(G_APPLICATION(impl_->app));
  });
}

// --- displays -----------------------------------------------------------------------------------------

Result<std::vector<Display>> GtkHost::displays() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return fail("no display");
  std::vector<Display> list;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    list.push_back(to_display(gdk_display_get_monitor(display, i)));
  }
  return list;
}

Result<std::optional<Display>> GtkHost::primary_display() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return fail("no display");
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) return std::optional<Display>{};
  return std::optional<Display>{to_display(monitor)};
}

std::vector<std::string> GtkHost::display_names() {
  std::vector<std::string> names;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return names;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    const char* model = gdk_monitor_get_model(gdk_display_get_monitor(display, i));
    names.emplace_back(model ? model : "");
  }
  return names;
}

Result<PhysicalPoint> GtkHost::pointer_position() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return fail("no display");
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return fail("no pointer");
  if (impl_->path == StagePath::LayerShell) {
    // Wayland has no global pointer: the compositor tells a surface where the pointer is only while it is
    // over that surface's input region.
    double wx = 0, wy = 0;
    GdkWindow* under = gdk_device_get_window_at_position_double(pointer, &wx, &wy);
    if (!under) return kPointerNowhere;
    GdkWindow* top = gdk_window_get_toplevel(under);
    for (GdkWindow* w = under; w && w != top; w = gdk_window_get_parent(w)) {
      gdk_window_coords_to_parent(w, wx, wy, &wx, &wy);
    }
    for (auto& stage : impl_->windows) {
      if (gtk_widget_get_window(stage->window) != top) continue;
      return PhysicalPoint{stage->origin.x + static_cast<int32_t>(std::floor(wx)),
                           stage->origin.y + static_cast<int32_t>(std::floor(wy))};
    }
    return kPointerNowhere;  // over a menu or another surface of the shell's
  }
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  const int scale = screen_scale();
  return PhysicalPoint{x * scale, y * scale};
}

Result<bool> GtkHost::pointer_pressed() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return fail("no display");
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return fail("no pointer");
  // Asked of the X server, so a press held in any window counts.
  GdkModifierType mask{};
  gdk_device_get_state(pointer, gdk_screen_get_root_window(gdk_display_get_default_screen(display)), nullptr,
                       &mask);
  constexpr int kButtons =
      GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK | GDK_BUTTON4_MASK | GDK_BUTTON5_MASK;
  return (static_cast<int>(mask) & kButtons) != 0;
}

// --- tray ---------------------------------------------------------------------------------------------

Status GtkHost::create_tray(const TraySettings& settings, std::function<void(const TrayEvent&)> on_tray,
                            std::function<void(const std::string& menu_id)> on_menu) {
  if (impl_->tray) return fail("the tray icon exists already");
  GDBusConnection* bus = impl_->app ? g_application_get_dbus_connection(G_APPLICATION(impl_->app)) : nullptr;
  auto tray = Tray::create(settings, bus, std::move(on_tray), std::move(on_menu));
  if (!tray) return fail(tray.error());
  impl_->tray = std::move(*tray);
  return {};
}

// --- shortcuts ----------------------------------------------------------------------------------------

Result<std::string> GtkHost::parse_shortcut(const std::string& accelerator) {
  const auto shortcut = parse_x_accelerator(accelerator);
  if (!shortcut) return fail(shortcut.error());
  return shortcut->canonical();
}

namespace {

// In a Wayland session only the compositor sees every key, whatever backend GDK runs on: the shortcut goes
// through the desktop portal there, and is an X key grab elsewhere.
bool shortcuts_through_portal() {
  return wayland_session(std::getenv("WAYLAND_DISPLAY"), std::getenv("XDG_SESSION_TYPE"));
}

// The application's own connection, which the portal knows by its identifier; a connection of its own
// before the application is registered. The caller unrefs it.
Result<GDBusConnection*> session_bus(GtkApplication* app) {
  if (GDBusConnection* bus = app ? g_application_get_dbus_connection(G_APPLICATION(app)) : nullptr) {
    return G_DBUS_CONNECTION(g_object_ref(bus));
  }
  GError* error = nullptr;
  char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  GDBusConnection* bus =
      address ? g_dbus_connection_new_for_address_sync(
                    address,
                    static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                    nullptr, nullptr, &error)
              : nullptr;
  g_free(address);
  if (!bus) {
    std::string reason = std::string("the session bus cannot be reached: ") + (error ? error->message : "");
    g_clear_error(&error);
    return fail(reason);
  }
  return bus;
}

}  // namespace

Status GtkHost::register_shortcut(const std::string& shortcut, std::function<void(ShortcutState)> handler) {
  const auto parsed = parse_x_accelerator(shortcut);
  if (!parsed) return fail(parsed.error());
  if (!shortcuts_through_portal()) {
    if (!impl_->key_grabs) impl_->key_grabs = std::make_unique<KeyGrabs>();
    return impl_->key_grabs->add(*parsed, std::move(handler));
  }
  Status status = [&]() -> Status {
    if (!impl_->portal_shortcuts) {
      // Asked again at the next registration when it fails: a portal may start later.
      TRY_ASSIGN(GDBusConnection * bus, session_bus(impl_->app));
      auto connected = PortalShortcuts::connect(bus, impl_->identity.app_id, impl_->identity.product_name);
      g_object_unref(bus);
      TRY_ASSIGN(impl_->portal_shortcuts, std::move(connected));
    }
    return impl_->portal_shortcuts->add(*parsed, std::move(handler));
  }();
  if (!status) {
    std::cerr << "failed to register global shortcut " << parsed->canonical()
              << " through the desktop portal: " << status.error() << "\n";
  }
  return status;
}

Status GtkHost::unregister_shortcut(const std::string& shortcut) {
  const auto parsed = parse_x_accelerator(shortcut);
  if (!parsed) return fail(parsed.error());
  if (shortcuts_through_portal()) {
    if (!impl_->portal_shortcuts) return fail("shortcut " + parsed->canonical() + " is not registered");
    return impl_->portal_shortcuts->remove(*parsed);
  }
  if (!impl_->key_grabs) return fail("shortcut " + parsed->canonical() + " is not registered");
  return impl_->key_grabs->remove(*parsed);
}

// --- deep links, opener, paths, assets -------------------------------------------------------------------

void GtkHost::set_deep_link_handler(std::function<void(const std::string& urls_json)> handler) {
  impl_->deep_links.set_handler(std::move(handler));
}

Status GtkHost::open_url(const std::string& url) {
  return open_with_default_handler(url);
}

namespace {

std::string file_uri(const std::filesystem::path& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string out = uri ? uri : "";
  g_free(uri);
  return out;
}

// Without a file manager that shows items, the folder opens with the default application for folders.
Status open_folder_of(const std::filesystem::path& path) {
  return open_with_default_handler(file_uri(path.parent_path().empty() ? path : path.parent_path()));
}

void on_items_shown(GObject* bus, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::filesystem::path> path(static_cast<std::filesystem::path*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (reply) {
    g_variant_unref(reply);
    return;
  }
  g_clear_error(&error);
  if (auto opened = open_folder_of(*path); !opened) {
    std::cerr << "could not reveal " << path->string() << ": " << opened.error() << "\n";
  }
}

}  // namespace

Status GtkHost::reveal_path(const std::filesystem::path& path) {
  // The desktop's file manager interface selects the item in its folder; it answers later, so a failure there
  // falls back to opening the folder from the callback.
  GDBusConnection* bus = impl_->app ? g_application_get_dbus_connection(G_APPLICATION(impl_->app)) : nullptr;
  if (!bus) return open_folder_of(path);
  const std::string uri = file_uri(path);
  if (uri.empty()) return fail("cannot reveal " + path.string() + ": not a file path");
  const gchar* uris[] = {uri.c_str(), nullptr};
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_items_shown,
                         new std::filesystem::path(path));
  return {};
}

void GtkHost::set_accessory_policy() {
  // Nothing to do on X11: stage windows already keep out of the taskbar and pager, and there is no dock.
}

// The session manager starts the entry in the XDG autostart directory; it starts this very executable.
Result<bool> GtkHost::start_at_login() {
  return autostart_enabled(autostart_entry(g_get_user_config_dir(), impl_->identity.app_id));
}

Status GtkHost::set_start_at_login(bool on) {
  std::error_code ec;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("cannot find the shell's executable: " + ec.message());
  return set_autostart(autostart_entry(g_get_user_config_dir(), impl_->identity.app_id), on, executable);
}

Result<std::filesystem::path> GtkHost::data_dir() {
  const char* base = g_get_user_data_dir();
  if (!base || !*base) return fail("unknown path");
  return std::filesystem::path(base) / impl_->identity.app_id;
}

Result<std::filesystem::path> GtkHost::user_directory(UserDirectory directory) {
  auto special = [](GUserDirectory which) -> Result<std::filesystem::path> {
    const char* dir = g_get_user_special_dir(which);
    if (!dir || !*dir) return fail("unknown path");
    return std::filesystem::path(dir);
  };
  auto app_dir = [this](const char* base) -> Result<std::filesystem::path> {
    if (!base || !*base) return fail("unknown path");
    return std::filesystem::path(base) / impl_->identity.app_id;
  };
  switch (directory) {
    case UserDirectory::Home:
      return std::filesystem::path(g_get_home_dir());
    case UserDirectory::Desktop:
      return special(G_USER_DIRECTORY_DESKTOP);
    case UserDirectory::Documents:
      return special(G_USER_DIRECTORY_DOCUMENTS);
    case UserDirectory::Downloads:
      return special(G_USER_DIRECTORY_DOWNLOAD);
    case UserDirectory::Pictures:
      return special(G_USER_DIRECTORY_PICTURES);
    case UserDirectory::Music:
      return special(G_USER_DIRECTORY_MUSIC);
    case UserDirectory::Videos:
      return special(G_USER_DIRECTORY_VIDEOS);
    case UserDirectory::Temp:
      return std::filesystem::path(g_get_tmp_dir());
    case UserDirectory::AppData:
      return data_dir();
    case UserDirectory::AppCache:
      return app_dir(g_get_user_cache_dir());
    case UserDirectory::AppConfig:
      return app_dir(g_get_user_config_dir());
    case UserDirectory::AppLog: {
      auto state = app_dir(g_get_user_state_dir());
      if (!state) return state;
      return *state / "logs";
    }
  }
  return fail("unknown path");
}

std::string GtkHost::host_version() {
  return "GTK " + std::to_string(gtk_get_major_version()) + "." + std::to_string(gtk_get_minor_version()) +
         "." + std::to_string(gtk_get_micro_version()) + ", WebKitGTK " +
         std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version());
}

// A Linux build runs from an install prefix or a build tree, not from a bundle.
std::optional<std::string> GtkHost::bundle_type() {
  return std::nullopt;
}

bool GtkHost::supports_multiple_windows() {
  return true;
}

std::optional<std::string> GtkHost::embedded_asset(const std::string& path) {
  return assets::builtin_asset(path);
}

}  // namespace wispkins::gtk
