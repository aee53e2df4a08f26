// The borderless full-screen watch: asks the window server for the windows on screen and reports those of the
// frontmost application that cover a screen exactly (fullscreen_match.cpp decides).
#import <Cocoa/Cocoa.h>
#import <CoreGraphics/CGWindow.h>

#include <unistd.h>
#include <optional>
#include <vector>

#include "host/macos/fullscreen.h"
#include "host/macos/fullscreen_match.h"

using wispkins::FullscreenReport;
using wispkins::macos::ListedWindow;
using wispkins::macos::ScreenFrame;

namespace {
constexpr NSTimeInterval kPollSeconds = 2.0;  // a game that goes full screen without activating anything
}

@interface WSKFullscreenWatch : NSObject
- (instancetype)initWithReport:(std::function<void(const FullscreenReport&)>)report;
- (void)check;
- (void)stop;
@end

@implementation WSKFullscreenWatch {
  std::function<void(const FullscreenReport&)> _report;
  std::optional<FullscreenReport> _last;
  NSTimer* _timer;
}

- (instancetype)initWithReport:(std::function<void(const FullscreenReport&)>)report {
  if ((self = [super init])) {
    _report = std::move(report);
    NSNotificationCenter* center = [[NSWorkspace sharedWorkspace] notificationCenter];
    [center addObserver:self
               selector:@selector(changed:)
                   name:NSWorkspaceActiveSpaceDidChangeNotification
                 object:nil];
    [center addObserver:self
               selector:@selector(changed:)
                   name:NSWorkspaceDidActivateApplicationNotification
                 object:nil];
    _timer = [NSTimer scheduledTimerWithTimeInterval:kPollSeconds
                                              target:self
                                            selector:@selector(tick:)
                                            userInfo:nil
                                             repeats:YES];
  }
  return self;
}

- (void)changed:(NSNotification*)note {
  (void)note;
  [self check];
}

- (void)tick:(NSTimer*)timer {
  (void)timer;
  [self check];
}

- (void)check {
  const pid_t own = getpid();
  NSRunningApplication* front = [[NSWorkspace sharedWorkspace] frontmostApplication];
  const pid_t active = front ? front.processIdentifier : 0;
  std::vector<ListedWindow> windows;
  NSArray* list = CFBridgingRelease(CGWindowListCopyWindowInfo(
      kCGWindowListOptionOnScreenOnly | kCGWindowListExcludeDesktopElements, kCGNullWindowID));
  for (NSDictionary* entry in list) {
    NSNumber* owner = entry[(__bridge NSString*)kCGWindowOwnerPID];
    NSDictionary* bounds = entry[(__bridge NSString*)kCGWindowBounds];
    if (!owner || !bounds) continue;
    const pid_t pid = owner.intValue;
    windows.push_back(ListedWindow{
        .number = [entry[(__bridge NSString*)kCGWindowNumber] unsignedLongLongValue],
        .layer = [entry[(__bridge NSString*)kCGWindowLayer] longLongValue],
        .active_application = pid == active && pid != own,
        .x = [bounds[@"X"] doubleValue],
        .y = [bounds[@"Y"] doubleValue],
        .w = [bounds[@"Width"] doubleValue],
        .h = [bounds[@"Height"] doubleValue],
    });
  }
  // The screens as they are now, the primary one first (AppKit says not to keep the list).
  std::vector<ScreenFrame> screens;
  for (NSScreen* screen in NSScreen.screens) {
    const NSRect f = screen.frame;
    screens.push_back(
        ScreenFrame{f.origin.x, f.origin.y, f.size.width, f.size.height, screen.backingScaleFactor});
  }
  FullscreenReport report = wispkins::macos::borderless_fullscreen(windows, screens);
  if (_last && *_last == report) return;
  _last = report;
  if (_report) _report(report);
}

- (void)stop {
  [_timer invalidate];
  _timer = nil;
  [[[NSWorkspace sharedWorkspace] notificationCenter] removeObserver:self];
}

@end

namespace wispkins::macos {

std::shared_ptr<void> watch_borderless_fullscreen(std::function<void(const FullscreenReport&)> report) {
  WSKFullscreenWatch* watch = [[WSKFullscreenWatch alloc] initWithReport:std::move(report)];
  [watch check];
  // The shared pointer owns the watch; its deleter stops the timer and the observers and lets it go.
  return std::shared_ptr<void>((__bridge_retained void*)watch, [](void* p) {
    WSKFullscreenWatch* w = (__bridge_transfer WSKFullscreenWatch*)p;
    [w stop];
  });
}

}  // namespace wispkins::macos
