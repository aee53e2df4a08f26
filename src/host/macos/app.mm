// Life cycle, threads, exit, deep links, the URL opener, the data directory and the embedded assets.
#include <os/log.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "assets/assets.h"
#include "host/macos/fullscreen.h"
#include "host/macos/global_hotkeys.h"
#include "host/macos/host_impl.h"

using namespace wispkins;
using namespace wispkins::macos;

// Application delegate: start-up once the loop is ready, and the URLs the system asks the app to open.
@interface WSKAppDelegate : NSObject <NSApplicationDelegate>
- (instancetype)initWithImpl:(MacHost::Impl*)impl;
@end

@implementation WSKAppDelegate {
  MacHost::Impl* _impl;
}

- (instancetype)initWithImpl:(MacHost::Impl*)impl {
  if ((self = [super init])) _impl = impl;
  return self;
}

- (void)applicationDidFinishLaunching:(NSNotification*)notification {
  (void)notification;
  _impl->install_main_menu();
  _impl->start();
}

// The shell restores no windows of its own; saying so keeps AppKit from warning about it at every start.
- (BOOL)applicationSupportsSecureRestorableState:(NSApplication*)app {
  (void)app;
  return YES;
}

// Needs CFBundleURLTypes in Info.plist and Launch Services knowing the bundle. On a cold start this may
// come before or after applicationDidFinishLaunching:; batches wait for the shell's handler.
- (void)application:(NSApplication*)application openURLs:(NSArray<NSURL*>*)urls {
  (void)application;
  json list = json::array();
  for (NSURL* url in urls) {
    if (NSString* text = url.absoluteString) list.push_back(text_of(text));
  }
  _impl->deep_links.arrive(list.dump(-1, ' ', false, json::error_handler_t::replace));
  // Launch Services activates the app to hand over a link; the user is still in the browser that opened it,
  // and the stage takes no keys it did not ask for, so focus goes back there.
  if (NSApp.isActive) [NSApp deactivate];
}

// The shell decides when it ends; no window closing or reopen request ends or restarts it on its own.
- (BOOL)applicationShouldTerminateAfterLastWindowClosed:(NSApplication*)sender {
  (void)sender;
  return NO;
}

- (NSApplicationTerminateReply)applicationShouldTerminate:(NSApplication*)sender {
  // Logout, shutdown or a quit from outside: the shell never vetoes an exit. It only waits, well under a
  // second, until what was sent to the pages went out and their last storage writes are on disk; the
  // process then ends with 0.
  if (!_impl->exiting.exchange(true)) _impl->exit_status = 0;
  _impl->wind_down(^{
    [sender replyToApplicationShouldTerminate:YES];
  });
  return NSTerminateLater;
}

// AppKit ends the process with exit() after this, which would run static destructors and the crypto
// library's clean-up while the shell's detached threads (download, sign-in server) may still run. The
// process ends here instead, as main() ends it.
- (void)applicationWillTerminate:(NSNotification*)notification {
  (void)notification;
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(_impl->exit_status.load());
}
@end

namespace wispkins::macos {
namespace {

void run_guarded(const std::function<void()>& task, const char* what) {
  try {
    task();
  } catch (const std::exception& e) {
    std::cerr << what << " failed: " << e.what() << "\n";
  } catch (...) {
    std::cerr << what << " failed\n";
  }
}

// -stop: is only looked at after an event has been handled, so the loop gets one to handle.
void stop_loop() {
  [NSApp stop:nil];
  NSEvent* wake = [NSEvent otherEventWithType:NSEventTypeApplicationDefined
                                     location:NSZeroPoint
                                modifierFlags:0
                                    timestamp:0
                                 windowNumber:0
                                      context:nil
                                      subtype:0
                                        data1:0
                                        data2:0];
  [NSApp postEvent:wake atStart:YES];
}

}  // namespace

void diagnose(const std::string& line) {
  std::cerr << line << "\n";
  static os_log_t log = os_log_create(
      NSBundle.mainBundle.bundleIdentifier ? NSBundle.mainBundle.bundleIdentifier.UTF8String : "Wispkins",
      "shell");
  os_log_error(log, "%{public}s", line.c_str());
}

NSString* ns(const std::string& text) {
  NSString* s = [[NSString alloc] initWithBytes:text.data() length:text.size() encoding:NSUTF8StringEncoding];
  return s ? s : @"";
}

std::string text_of(NSString* text) {
  if (!text) return {};
  const char* utf8 = text.UTF8String;
  return utf8 ? std::string(utf8) : std::string();
}

MacHost::Impl::~Impl() = default;

void MacHost::Impl::start() {
  if (started) return;
  // The startup hook runs from the loop itself, once it is turning.
  dispatch_async(dispatch_get_main_queue(), ^{
    loop_running = true;
    Status status = callbacks.startup ? callbacks.startup() : Status{};
    started = true;
    if (!status) {
      diagnose("startup failed: " + status.error());
      host->request_exit(1);
      return;
    }
    if (callbacks.fullscreen) fullscreen_watch = watch_borderless_fullscreen(callbacks.fullscreen);
  });
}

MacHost::MacHost(HostIdentity identity) : impl_(std::make_unique<Impl>()) {
  impl_->host = this;
  impl_->identity = std::move(identity);
  impl_->make_event_queue();
}

MacHost::~MacHost() = default;

int MacHost::run(HostCallbacks callbacks) {
  impl_->callbacks = std::move(callbacks);
  @autoreleasepool {
    [NSApplication sharedApplication];
    impl_->app_delegate = [[WSKAppDelegate alloc] initWithImpl:impl_.get()];
    NSApp.delegate = impl_->app_delegate;
    [NSApp run];
    impl_->loop_running = false;
  }
  return impl_->exit_status.load();
}

void MacHost::post_main(std::function<void()> task) {
  // The main queue is served in the common run-loop modes, so tasks also run while a menu is open.
  dispatch_async(dispatch_get_main_queue(), ^{
    run_guarded(task, "main-thread task");
  });
}

bool MacHost::is_main_thread() {
  return NSThread.isMainThread;
}

void MacHost::run_async(std::function<void()> task) {
  // The first download and its hashing run here while the user waits for the familiar: not a utility's
  // priority, which battery and Low Power Mode throttle.
  dispatch_async(dispatch_get_global_queue(QOS_CLASS_USER_INITIATED, 0), ^{
    run_guarded(task, "background task");
  });
}

Host::TimerId MacHost::Impl::add_timer(std::chrono::milliseconds delay, std::function<void()> task,
                                       bool repeat) {
  const auto lowest = std::chrono::milliseconds(repeat ? 1 : 0);
  const auto first = std::max(delay, lowest);
  TimerId id = 0;
  {
    std::lock_guard lock(timers_mutex);
    id = ++last_timer;
    timers.emplace(id, std::make_shared<std::function<void()>>(std::move(task)));
  }
  schedule_timer(id, first, repeat ? first : std::chrono::milliseconds(0));
  return id;
}

void MacHost::Impl::schedule_timer(TimerId id, std::chrono::milliseconds delay,
                                   std::chrono::milliseconds period) {
  Impl* impl = this;
  const int64_t delay_ms = delay.count();
  const int64_t period_ms = period.count();
  dispatch_after(dispatch_time(DISPATCH_TIME_NOW, delay_ms * static_cast<int64_t>(NSEC_PER_MSEC)),
                 dispatch_get_main_queue(), ^{
                   std::shared_ptr<std::function<void()>> task;
                   {
                     std::lock_guard lock(impl->timers_mutex);
                     auto it = impl->timers.find(id);
                     if (it == impl->timers.end()) return;  // cancelled
                     task = it->second;
                     if (period_ms == 0) impl->timers.erase(it);
                   }
                   run_guarded(*task, "main-thread task");
                   if (period_ms == 0) return;
                   {
                     std::lock_guard lock(impl->timers_mutex);
                     if (!impl->timers.contains(id)) return;  // cancelled by its own run
                   }
                   // The next run is due a period after this one: late runs are not made up for.
                   const std::chrono::milliseconds every(period_ms);
                   impl->schedule_timer(id, every, every);
                 });
}

Host::TimerId MacHost::run_after(std::chrono::milliseconds delay, std::function<void()> task) {
  return impl_->add_timer(delay, std::move(task), false);
}

Host::TimerId MacHost::run_every(std::chrono::milliseconds period, std::function<void()> task) {
  return impl_->add_timer(period, std::move(task), true);
}

void MacHost::cancel_timer(TimerId id) {
  std::lock_guard lock(impl_->timers_mutex);
  impl_->timers.erase(id);
}

void MacHost::request_exit(int status) {
  impl_->exit_status = status;
  if (!impl_->loop_running) {
    // No loop to ask: end the process here with the same status.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
  }
  if (impl_->exiting.exchange(true)) return;  // the loop is ending already, with the latest status
  Impl* impl = impl_.get();
  dispatch_async(dispatch_get_main_queue(), ^{
    impl->wind_down(^{
      impl->loop_running = false;
      stop_loop();
    });
  });
}

void MacHost::Impl::wind_down(void (^done)(void)) {
  events->deliver();  // what was sent before the exit still reaches the pages
  if (windows.empty()) {
    done();
    return;
  }
  // WebKit keeps a page's local storage writes in a transaction it commits half a second later; a process
  // that ends sooner loses them. The pages get a moment for the events just sent, then their views close (no
  // new writes), then the last transaction has time to commit.
  Impl* impl = this;
  dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 150 * static_cast<int64_t>(NSEC_PER_MSEC)),
                 dispatch_get_main_queue(), ^{
                   std::vector<std::string> labels;
                   for (const auto& w : impl->windows) labels.push_back(w->label);
                   for (const auto& label : labels) (void)impl->host->close_window(label);
                   dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 650 * static_cast<int64_t>(NSEC_PER_MSEC)),
                                  dispatch_get_main_queue(), done);
                 });
}

// --- deep links, opener, policy, paths, assets ----------------------------------------------------------

void MacHost::set_deep_link_handler(std::function<void(const std::string& urls_json)> handler) {
  impl_->deep_links.set_handler(std::move(handler));
}

Status MacHost::open_url(const std::string& url) {
  NSURL* target = [NSURL URLWithString:ns(url)];
  if (!target || !target.scheme) return fail("cannot open " + url + ": not a URL");
  // What can be known at hand-over time: whether any application handles the URL at all.
  if (![NSWorkspace.sharedWorkspace URLForApplicationToOpenURL:target]) {
    return fail("no application is set to open " + text_of(target.scheme) + " links");
  }
  // Handed over without waiting; a launch failure is known only later and goes to standard error. The
  // completion handler runs on a queue of its own.
  NSWorkspaceOpenConfiguration* configuration = [NSWorkspaceOpenConfiguration configuration];
  const std::string copy = url;
  [NSWorkspace.sharedWorkspace openURL:target
                         configuration:configuration
                     completionHandler:^(NSRunningApplication* app, NSError* error) {
                       (void)app;
                       if (error)
                         diagnose("could not open " + copy + ": " + text_of(error.localizedDescription));
                     }];
  return {};
}

void MacHost::set_accessory_policy() {
  // LSUIElement in Info.plist already starts the app as an accessory; the policy is set again because the
  // system can keep a regular policy from an earlier run. Hidden apps would hide the stage: never hide.
  if (![NSApp setActivationPolicy:NSApplicationActivationPolicyAccessory]) {
    diagnose("the accessory activation policy was refused");
  }
}

Result<std::filesystem::path> MacHost::data_dir() {
  NSArray<NSURL*>* bases = [NSFileManager.defaultManager URLsForDirectory:NSApplicationSupportDirectory
                                                                inDomains:NSUserDomainMask];
  NSURL* base = bases.firstObject;
  if (!base || !base.fileSystemRepresentation) return fail("no Application Support directory");
  // The identifier of the build, not the bundle's: the same directory whether or not the binary runs inside
  // its bundle. The core creates the directories it needs.
  return std::filesystem::path(base.fileSystemRepresentation) / impl_->identity.app_id;
}

std::optional<std::string> MacHost::embedded_asset(const std::string& path) {
  return assets::builtin_asset(path);
}

}  // namespace wispkins::macos
