#pragma once
// AppKit state of the macOS host, shared by its Objective-C++ files. Main thread only unless marked.
#import <Cocoa/Cocoa.h>
#import <WebKit/WebKit.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/common/deep_links.h"
#include "host/common/event_queue.h"
#include "host/macos/geometry.h"
#include "host/macos/macos_host.h"

@class WSKAppDelegate;
@class WSKTrayTarget;

namespace wispkins::macos {

class GlobalHotkeys;  // global_hotkeys.mm

struct StageWindow {
  std::string label;
  NSPanel* panel = nil;
  WKWebView* view = nil;
  WKUserContentController* content = nil;
  id<NSWindowDelegate, WKNavigationDelegate> delegate = nil;
  NSObject* bridge = nil;      // reached from WebKit through a weak proxy only
  NSObject* page_ui = nil;     // the web view's UI delegate and focus reporter (ui_delegate.mm)
  bool shell_closing = false;  // a close the shell asked for is not a close request
  // Maximising a borderless stage fills its screen; the frame it had before comes back on the next toggle.
  bool maximized = false;
  NSRect frame_before_maximize = NSZeroRect;
};

// What a user can change without a rebuild (settings.mm).
struct RuntimeSettings {
  NSWindowLevel stage_level = 0;
  std::string stage_level_name;
  bool fullscreen_auxiliary = false;
  bool inspectable = false;  // Safari's Web Inspector may attach, and WebKit's context menu shows
};
RuntimeSettings read_runtime_settings(const HostIdentity& identity, bool development_build);

struct MacHost::Impl {
  MacHost* host = nullptr;
  HostIdentity identity;
  HostCallbacks callbacks;
  WSKAppDelegate* app_delegate = nil;
  bool started = false;                   // the startup hook has returned
  std::atomic<bool> loop_running{false};  // any thread
  std::atomic<int> exit_status{0};        // any thread
  std::atomic<bool> exiting{false};       // any thread: the loop winds down and ends

  // Windows in creation order.
  std::vector<std::unique_ptr<StageWindow>> windows;
  id<WKURLSchemeHandler> scheme_handler = nil;  // set with the web setup, once
  WKContentWorld* bridge_world = nil;
  RuntimeSettings settings;
  std::shared_ptr<void> fullscreen_watch;  // full-screen games of other applications, from start-up on

  // Events wait here for the main queue, each window's until its page listens; any thread.
  std::unique_ptr<common::EventQueue> events;

  // Live timers by id; a run that finds its id gone does nothing. Any thread.
  std::mutex timers_mutex;
  std::map<TimerId, std::shared_ptr<std::function<void()>>> timers;
  TimerId last_timer = 0;
  TimerId add_timer(std::chrono::milliseconds delay, std::function<void()> task, bool repeat);
  void schedule_timer(TimerId id, std::chrono::milliseconds delay, std::chrono::milliseconds period);

  NSStatusItem* status_item = nil;
  NSMenu* menu = nil;
  WSKTrayTarget* tray_target = nil;
  std::function<void(const TrayEvent&)> on_tray;
  std::function<void(const std::string&)> on_menu;
  bool menu_on_left_click = false;

  std::unique_ptr<GlobalHotkeys> hotkeys;

  common::DeepLinkBuffer deep_links;

  ~Impl();

  // windows.mm
  StageWindow* find(const std::string& label);
  void forget(StageWindow* window);
  void ensure_web_setup();
  NSWindowCollectionBehavior stage_behavior(bool all_spaces) const;
  // ui_delegate.mm: alerts, file panels and new windows for the pages of one window, and the keyboard focus
  // the page asks for when a text field takes it.
  NSObject* make_page_ui(const std::string& label, WKWebView* view, WKUserContentController* content);
  // main_menu.mm
  void install_main_menu();
  // displays.mm: a fresh map of the screens as they are now (AppKit says not to keep the list).
  DesktopMap desktop() const;
  // bridge.mm
  void make_event_queue();
  void on_message(const std::string& label, const std::string& frame_origin, bool top_document,
                  NSString* text, void (^reply)(id result, NSString* error));
  // app.mm
  void start();
  // Closes the stage's web views and lets the pages' last storage writes settle before `done` runs.
  void wind_down(void (^done)(void));
};

// The last press of the primary button on the window's web view while it is still held, for dragging the
// window; nil otherwise (windows.mm).
NSEvent* held_press(StageWindow* window);

// Diagnostics are single lines on standard error and in the unified log (Console.app), where they are seen
// when the app was started from the Finder or at login.
void diagnose(const std::string& line);

NSString* ns(const std::string& text);
std::string text_of(NSString* text);

}  // namespace wispkins::macos
