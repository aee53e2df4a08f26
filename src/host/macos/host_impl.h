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
  bool shell_closing = false;  // a close the shell asked for is not a close request
};

struct MacHost::Impl {
  MacHost* host = nullptr;
  HostIdentity identity;
  HostCallbacks callbacks;
  WSKAppDelegate* app_delegate = nil;
  bool started = false;                   // the startup hook has returned
  std::atomic<bool> loop_running{false};  // any thread
  std::atomic<int> exit_status{0};        // any thread

  // Windows in creation order.
  std::vector<std::unique_ptr<StageWindow>> windows;
  WKProcessPool* process_pool = nil;  // one web content process for the whole stage
  id<WKURLSchemeHandler> scheme_handler = nil;
  WKContentWorld* bridge_world = nil;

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
  // displays.mm: a fresh map of the screens as they are now (AppKit says not to keep the list).
  DesktopMap desktop() const;
  // bridge.mm
  void make_event_queue();
  void on_message(const std::string& label, const std::string& frame_origin, bool top_document,
                  NSString* text, void (^reply)(id result, NSString* error));
  // app.mm
  void start();
};

// Diagnostics are single lines on standard error.
void diagnose(const std::string& line);

NSString* ns(const std::string& text);
std::string text_of(NSString* text);

}  // namespace wispkins::macos
