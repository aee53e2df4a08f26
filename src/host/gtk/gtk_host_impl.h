#pragma once
// Toolkit state of the GTK host, shared by its translation units. Main thread only unless marked.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/common/deep_links.h"
#include "host/common/event_queue.h"
#include "host/gtk/gtk_host.h"
#include "host/gtk/key_grabs.h"
#include "host/gtk/portal_shortcuts.h"
#include "host/gtk/tray.h"

namespace wispkins::gtk {

struct StageWindow {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;  // one per window, so a message names its window
  cairo_region_t* input_shape = nullptr;        // empty while pointer events pass through, else none
  bool shell_closing = false;                   // a close the shell asked for is not a close request
  bool always_on_top = false;                   // as last asked; window managers need not report it
  // The idle rendering path merges what the page repaints over the old pixels, so it only stays right while
  // the page draws nothing new: once the page has settled after loading, its first repaint ends it.
  bool idle = false;
  bool leaving_idle = false;
  // Monotonic time before which a draw is not the page repainting: the page's first moment after loading,
  // or the system drawing a window it moved, resized or mapped.
  gint64 still_until = 0;
  GtkHost::Impl* impl = nullptr;
};

struct FullscreenWatch;

struct GtkHost::Impl {
  GtkHost* host = nullptr;
  HostIdentity identity;
  int argc = 0;
  char** argv = nullptr;
  std::thread::id main_thread;

  GtkApplication* app = nullptr;
  HostCallbacks callbacks;
  bool started = false;
  std::atomic<bool> loop_running{false};  // any thread
  std::atomic<int> exit_status{0};        // any thread

  // Windows in creation order.
  std::vector<std::unique_ptr<StageWindow>> windows;
  WebKitWebContext* context = nullptr;
  WebKitSettings* settings = nullptr;
  std::vector<std::string> bridge_origins;  // URL patterns of the pages that get the bridge

  // Events wait here for the main loop, each window's until its page listens; any thread.
  std::unique_ptr<common::EventQueue> events;

  GThreadPool* pool = nullptr;

  // Timers by id, each holding a reference to its main-loop source; any thread.
  std::mutex timers_mutex;
  std::map<TimerId, GSource*> timers;
  TimerId last_timer = 0;

  std::unique_ptr<Tray> tray;

  std::unique_ptr<KeyGrabs> key_grabs;
  std::unique_ptr<PortalShortcuts> portal_shortcuts;  // Wayland sessions; none until the first registration

  std::shared_ptr<FullscreenWatch> fullscreen_watch;  // fullscreen.cpp; none until startup has run

  common::DeepLinkBuffer deep_links;

  // windows.cpp
  void ensure_web_context();
  StageWindow* find(const std::string& label);
  void destroy_record(StageWindow* window);
  // scheme.cpp
  void register_schemes();
  // bridge.cpp
  void install_bridge(StageWindow* window);
  void on_message(const std::string& label, JSCValue* value, WebKitScriptMessageReply* reply);
  // events.cpp
  void make_event_queue();
  // fullscreen.cpp
  void start_fullscreen_watch();
  // gtk_host.cpp
  void start();
  TimerId add_timer(std::chrono::milliseconds delay, std::function<void()> task, bool repeat);
  void forget_timer(TimerId id);  // a one-shot timer that has run
};

// navigation.cpp: the shell decides where a window's page may go; downloads are refused.
void watch_navigation(StageWindow* w, WebKitWebView* view);
void refuse_downloads(WebKitWebContext* context);

// Scale of the X screen: GDK's application pixels times this are the server's physical pixels.
int screen_scale();
Display to_display(GdkMonitor* monitor);

}  // namespace wispkins::gtk
