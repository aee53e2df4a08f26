// Stage windows: one borderless, non-activating, transparent panel with a web view each.
#include "host/common/schemes.h"
#include "host/macos/bridge.h"
#include "host/macos/host_impl.h"
#include "host/macos/scheme.h"
#include "host/macos/stage_view.h"

using namespace wispkins;
using namespace wispkins::macos;

@interface WSKStagePanel : NSPanel
@end

@implementation WSKStagePanel
// A borderless window cannot become key unless it says so; the page may take keys once a text field of it
// has the focus (see needsPanelToBecomeKey below and ui_delegate.mm).
- (BOOL)canBecomeKeyWindow {
  return YES;
}
- (BOOL)canBecomeMainWindow {
  return NO;
}
@end

@implementation WSKStageWebView
// The app is an accessory and almost never active: the first click on the stage must reach the page.
- (BOOL)acceptsFirstMouse:(NSEvent*)event {
  (void)event;
  return YES;
}

- (BOOL)needsPanelToBecomeKey {
  return self.pageWantsKeys;
}

// WebKit's own tracking area follows the mouse only in the key window (unless scroll bars are the legacy
// kind), and stage panels are hardly ever key: this one follows it always, so pages get mousemove and :hover,
// and WebKit sets the page's cursor as it moves. WKWebView's own mouseMoved:, mouseEntered: and mouseExited:
// handle what it reports. No cursor-update events: WebKit sets the cursor itself as the mouse moves.
- (void)updateTrackingAreas {
  [super updateTrackingAreas];
  if (_alwaysTracking) [self removeTrackingArea:_alwaysTracking];
  const NSTrackingAreaOptions options = NSTrackingActiveAlways | NSTrackingMouseMoved |
                                        NSTrackingMouseEnteredAndExited | NSTrackingInVisibleRect;
  _alwaysTracking = [[NSTrackingArea alloc] initWithRect:NSZeroRect options:options owner:self userInfo:nil];
  [self addTrackingArea:_alwaysTracking];
}

// A drag of the window starts from a page command, a round trip after the press: by then the current event
// may be another one, so the press itself is kept.
- (void)mouseDown:(NSEvent*)event {
  self.lastPress = event;
  [super mouseDown:event];
}

// Reload, Back and the like make no sense on the stage, and Control-click is the context-menu gesture here.
- (void)willOpenMenu:(NSMenu*)menu withEvent:(NSEvent*)event {
  if (!self.keepsContextMenu) [menu removeAllItems];
  [super willOpenMenu:menu withEvent:event];
}
@end

@interface WSKStageWindowDelegate : NSObject <NSWindowDelegate, WKNavigationDelegate>
- (instancetype)initWithImpl:(MacHost::Impl*)impl label:(const std::string&)label;
@end

@implementation WSKStageWindowDelegate {
  MacHost::Impl* _impl;
  std::string _label;
  // When its web content process ended, within the last minute.
  std::vector<std::chrono::steady_clock::time_point> _ends;
  BOOL _reloadPending;
}

- (instancetype)initWithImpl:(MacHost::Impl*)impl label:(const std::string&)label {
  if ((self = [super init])) {
    _impl = impl;
    _label = label;
  }
  return self;
}

// A close the shell did not ask for (the system, or a page's own close): announced, never vetoed.
- (BOOL)windowShouldClose:(NSWindow*)sender {
  (void)sender;
  StageWindow* w = _impl->find(_label);
  if (w && !w->shell_closing && _impl->callbacks.close_requested) {
    const std::string label = _label;  // the callback may end up closing this window
    _impl->callbacks.close_requested(label);
  }
  return _impl->find(_label) != nullptr;
}

- (void)windowWillClose:(NSNotification*)notification {
  (void)notification;
  if (StageWindow* w = _impl->find(_label)) _impl->forget(w);
}

// Events wait from the start of a load of the top document (the shell's, the page's own, a reload) until the
// new document has announced itself. These come in the order the web content sent them, so an announcement
// of the new document always comes after its commit.
- (void)webView:(WKWebView*)webView didStartProvisionalNavigation:(WKNavigation*)navigation {
  (void)webView;
  (void)navigation;
  _impl->events->load_started(_label);
}

- (void)webView:(WKWebView*)webView didCommitNavigation:(WKNavigation*)navigation {
  (void)webView;
  (void)navigation;
  _impl->events->document_replaced(_label);
}

// Failed before it committed: the document that was there stays.
- (void)webView:(WKWebView*)webView
    didFailProvisionalNavigation:(WKNavigation*)navigation
                       withError:(NSError*)error {
  (void)webView;
  (void)navigation;
  (void)error;
  _impl->events->load_failed(_label);
}

// Where a window's top document may go is the shell's decision, asked before anything loads; frames inside
// the page load what they like. A request for a new window (no target frame) goes on to the UI delegate,
// which opens none.
- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationAction:(WKNavigationAction*)action
                    decisionHandler:(void (^)(WKNavigationActionPolicy))decisionHandler {
  (void)webView;
  const auto& ask = _impl->callbacks.navigation;
  const bool top = action.targetFrame && action.targetFrame.isMainFrame;
  if (top && ask &&
      !ask(NavigationRequest{_label, text_of(action.request.URL.absoluteString), true, false})) {
    decisionHandler(WKNavigationActionPolicyCancel);
    return;
  }
  decisionHandler(WKNavigationActionPolicyAllow);
}

// What WebKit cannot show it would download: a stage window saves nothing on the user's behalf.
- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationResponse:(WKNavigationResponse*)response
                      decisionHandler:(void (^)(WKNavigationResponsePolicy))decisionHandler {
  (void)webView;
  if (!response.canShowMIMEType) {
    diagnose("refused a download in a stage window");
    decisionHandler(WKNavigationResponsePolicyCancel);
    return;
  }
  decisionHandler(WKNavigationResponsePolicyAllow);
}

// A page that takes its content process down at every load would otherwise be reloaded without end: after
// three ends within a minute, the next reload waits a minute.
- (void)webViewWebContentProcessDidTerminate:(WKWebView*)webView {
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(_ends, [now](auto at) { return now - at > std::chrono::minutes(1); });
  _ends.push_back(now);
  _impl->events->document_replaced(_label);  // its listeners went with it
  if (_ends.size() <= 3) {
    diagnose("web content of window " + _label + " ended; reloading");
    [webView reload];
    return;
  }
  if (_reloadPending) return;
  _reloadPending = true;
  diagnose("web content of window " + _label + " ended " + std::to_string(_ends.size()) +
           " times within a minute; reloading in a minute");
  __weak WKWebView* view = webView;
  __weak WSKStageWindowDelegate* weakSelf = self;
  dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 60 * static_cast<int64_t>(NSEC_PER_SEC)),
                 dispatch_get_main_queue(), ^{
                   [weakSelf reloadAfterPause:view];
                 });
}

- (void)reloadAfterPause:(WKWebView*)view {
  _reloadPending = false;
  [view reload];
}
@end

namespace wispkins::macos {
namespace {

// The top-left corner of a window in AppKit's global space.
AppKitPoint top_left(NSWindow* window) {
  const NSRect f = window.frame;
  return AppKitPoint{f.origin.x, NSMaxY(f)};
}

// Transparency has no public switch: the private background flag is set by key-value coding, first on the
// configuration, then on the view. Both refusing it is said once, loudly: the stage would be opaque.
bool clear_background_of(WKWebViewConfiguration* configuration) {
  @try {
    [configuration setValue:[NSNumber numberWithBool:NO] forKey:@"drawsBackground"];
    return true;
  } @catch (NSException* e) {
    (void)e;
    return false;
  }
}

void clear_background_of(WKWebView* view) {
  @try {
    [view setValue:[NSNumber numberWithBool:NO] forKey:@"drawsBackground"];
  } @catch (NSException* e) {
    diagnose("the web view refused a transparent background (" + text_of(e.reason) +
             "); stage windows will be opaque");
  }
}

}  // namespace

NSWindowCollectionBehavior MacHost::Impl::stage_behavior(bool all_spaces) const {
  NSWindowCollectionBehavior behavior = NSWindowCollectionBehaviorStationary;
  behavior |= NSWindowCollectionBehaviorIgnoresCycle;
  if (all_spaces) behavior |= NSWindowCollectionBehaviorCanJoinAllSpaces;
  if (settings.fullscreen_auxiliary) behavior |= NSWindowCollectionBehaviorFullScreenAuxiliary;
  return behavior;
}

NSEvent* held_press(StageWindow* window) {
  auto* view = static_cast<WSKStageWebView*>(window->view);
  NSEvent* press = view.lastPress;
  if (!press || (NSEvent.pressedMouseButtons & 1) == 0) return nil;
  return press;
}

StageWindow* MacHost::Impl::find(const std::string& label) {
  for (auto& w : windows) {
    if (w->label == label) return w.get();
  }
  return nullptr;
}

void MacHost::Impl::forget(StageWindow* w) {
  const auto it = std::ranges::find_if(windows, [w](const auto& p) { return p.get() == w; });
  if (it == windows.end()) return;
  std::unique_ptr<StageWindow> gone = std::move(*it);
  windows.erase(it);
  events->remove_window(gone->label);
  detach_bridge(gone->content);
  gone->view.navigationDelegate = nil;
  gone->view.UIDelegate = nil;
  gone->panel.delegate = nil;
  // AppKit may still be inside -close of this panel: the objects go once the current pass is over.
  NSPanel* panel = gone->panel;
  WKWebView* view = gone->view;
  WKUserContentController* content = gone->content;
  id delegate = gone->delegate;
  NSObject* bridge = gone->bridge;
  NSObject* page_ui = gone->page_ui;
  dispatch_async(dispatch_get_main_queue(), ^{
    (void)panel;
    (void)view;
    (void)content;
    (void)delegate;
    (void)bridge;
    (void)page_ui;
  });
}

#ifndef WISPKINS_DEVELOPMENT_BUILD
#define WISPKINS_DEVELOPMENT_BUILD 0
#endif

void MacHost::Impl::ensure_web_setup() {
  if (scheme_handler) return;
  settings = read_runtime_settings(identity, WISPKINS_DEVELOPMENT_BUILD != 0);
  scheme_handler = make_scheme_handler(this);
  bridge_world = [WKContentWorld worldWithName:ns(callbacks.bridge.world)];
}

Status MacHost::create_stage_window(const StageWindowSettings& s) {
  if (s.label.empty()) return fail("a window needs a label");
  if (impl_->find(s.label)) return fail("a window labelled " + s.label + " already exists");
  NSURL* url = [NSURL URLWithString:ns(s.url)];
  if (!url) return fail("not a URL: " + s.url);
  impl_->ensure_web_setup();

  WKWebViewConfiguration* configuration = [[WKWebViewConfiguration alloc] init];
  // WebKit decides how many content processes the views share. A check run keeps the pages' storage in
  // memory, away from the user's.
  configuration.websiteDataStore = impl_->identity.check_run ? WKWebsiteDataStore.nonPersistentDataStore
                                                             : WKWebsiteDataStore.defaultDataStore;
  for (const char* scheme : {schemes::kContent, schemes::kBuiltin}) {
    // WebKit throws for a scheme it handles itself; neither of these is one, so this only guards a typo.
    if ([WKWebView handlesURLScheme:ns(scheme)])
      return fail(std::string("WebKit handles ") + scheme + " itself");
    [configuration setURLSchemeHandler:impl_->scheme_handler forURLScheme:ns(scheme)];
  }
  auto record = std::make_unique<StageWindow>();
  StageWindow* w = record.get();
  w->label = s.label;
  NSObject* endpoint = nil;
  w->content = make_bridge(impl_.get(), s.label, &endpoint);
  w->bridge = endpoint;
  configuration.userContentController = w->content;
  const bool configured_clear = s.transparent && clear_background_of(configuration);

  WSKStageWebView* stage_view = [[WSKStageWebView alloc] initWithFrame:NSMakeRect(0, 0, 800, 600)
                                                         configuration:configuration];
  stage_view.keepsContextMenu = impl_->settings.inspectable;
  w->view = stage_view;
  WKWebView* view = w->view;
  if (@available(macOS 13.3, *)) view.inspectable = impl_->settings.inspectable;
  if (s.transparent) {
    if (!configured_clear) clear_background_of(w->view);
    if (@available(macOS 12.0, *)) w->view.underPageBackgroundColor = NSColor.clearColor;
  }
  w->view.autoresizingMask = NSViewWidthSizable | NSViewHeightSizable;

  NSWindowStyleMask style = NSWindowStyleMaskNonactivatingPanel;
  if (s.decorations) {
    style |= NSWindowStyleMaskTitled | NSWindowStyleMaskClosable;
    if (s.resizable) style |= NSWindowStyleMaskResizable;
    if (s.minimizable) style |= NSWindowStyleMaskMiniaturizable;
  } else {
    style |= NSWindowStyleMaskBorderless;
  }
  WSKStagePanel* panel = [[WSKStagePanel alloc] initWithContentRect:NSMakeRect(0, 0, 800, 600)
                                                          styleMask:style
                                                            backing:NSBackingStoreBuffered
                                                              defer:NO];
  w->panel = panel;
  panel.releasedWhenClosed = NO;  // the record owns it
  panel.title = ns(s.title);
  panel.hidesOnDeactivate = NO;  // an accessory app is almost never active
  panel.canHide = NO;
  panel.hasShadow = s.shadow;
  panel.excludedFromWindowsMenu = s.skip_taskbar;
  if (s.transparent) {
    panel.opaque = NO;
    panel.backgroundColor = NSColor.clearColor;
  }
  // A click on the page makes the panel key only where it needs keys (a focused text field).
  panel.becomesKeyOnlyIfNeeded = YES;
  panel.level = s.always_on_top ? impl_->settings.stage_level : NSNormalWindowLevel;
  panel.collectionBehavior = impl_->stage_behavior(true);
  if (!s.maximizable) [panel standardWindowButton:NSWindowZoomButton].enabled = NO;
  panel.contentView = w->view;
  WSKStageWindowDelegate* delegate = [[WSKStageWindowDelegate alloc] initWithImpl:impl_.get() label:s.label];
  w->delegate = delegate;
  panel.delegate = delegate;
  view.navigationDelegate = delegate;
  w->page_ui = impl_->make_page_ui(s.label, view, w->content);

  impl_->windows.push_back(std::move(record));
  impl_->events->add_window(s.label);
  [w->view loadRequest:[NSURLRequest requestWithURL:url]];
  if (s.visible) {
    // Shown from the loop, after the caller has had the chance to place and size it: no flash at the
    // default place. Ordered front without activating the app.
    const bool focus = s.focus_on_create;
    dispatch_async(dispatch_get_main_queue(), ^{
      if (!panel.delegate) return;  // closed in the meantime
      if (focus) {
        [panel makeKeyAndOrderFront:nil];
      } else {
        [panel orderFrontRegardless];
      }
    });
  }
  return {};
}

bool MacHost::has_window(const std::string& label) {
  return impl_->find(label) != nullptr;
}

std::vector<std::string> MacHost::window_labels() {
  std::vector<std::string> labels;
  for (auto& w : impl_->windows) labels.push_back(w->label);
  return labels;
}

Status MacHost::move_window(const std::string& label, int32_t x, int32_t y) {
  StageWindow* w = impl_->find(label);
  if (!w) return fail("no window labelled " + label);
  const AppKitPoint p = impl_->desktop().to_appkit({x, y});
  // Borderless frames are not kept on screen by AppKit, so this is exactly where the window goes.
  [w->panel setFrameTopLeftPoint:NSMakePoint(p.x, p.y)];
  return {};
}

Status MacHost::resize_window(const std::string& label, uint32_t width, uint32_t height) {
  StageWindow* w = impl_->find(label);
  if (!w) return fail("no window labelled " + label);
  const DesktopMap map = impl_->desktop();
  const AppKitPoint corner = top_left(w->panel);
  // Pixels of the screen the window's corner is on; the top-left corner stays where it is.
  const std::size_t screen = map.screen_at(corner).value_or(0);
  const double pw = std::max(1.0, map.to_points(screen, width));
  const double ph = std::max(1.0, map.to_points(screen, height));
  [w->panel setFrame:NSMakeRect(corner.x, corner.y - ph, pw, ph) display:YES];
  return {};
}

Status MacHost::set_always_on_top(const std::string& label, bool on) {
  StageWindow* w = impl_->find(label);
  if (!w) return fail("no window labelled " + label);
  w->panel.level = on ? impl_->settings.stage_level : NSNormalWindowLevel;
  return {};
}

Status MacHost::set_visible_on_all_workspaces(const std::string& label, bool on) {
  StageWindow* w = impl_->find(label);
  if (!w) return fail("no window labelled " + label);
  w->panel.collectionBehavior = impl_->stage_behavior(on);
  return {};
}

Status MacHost::set_ignore_cursor_events(const std::string& label, bool ignore) {
  StageWindow* w = impl_->find(label);
  if (!w) return fail("no window labelled " + label);
  // AppKit's own click-through of transparent pixels does not apply to layer-backed content such as a web
  // view, so the whole window switches. While it ignores the mouse it gets no moves; the pointer is polled.
  w->panel.ignoresMouseEvents = ignore;
  return {};
}

Status MacHost::set_window_visible(const std::string& label, bool visible) {
  StageWindow* w = impl_->find(label);
  if (!w) return fail("no window labelled " + label);
  // Out of the window list but not closed: the web view and its page go on running.
  if (visible) {
    [w->panel orderFrontRegardless];
  } else {
    [w->panel orderOut:nil];
  }
  return {};
}

Status MacHost::close_window(const std::string& label) {
  StageWindow* w = impl_->find(label);
  if (!w) return fail("no window labelled " + label);
  impl_->events->deliver();  // what was sent before the close still reaches a page that listens
  w->shell_closing = true;
  NSPanel* panel = w->panel;  // kept alive across -close, which forgets the record
  [panel close];              // -close asks no delegate: not a close request
  return {};
}

Result<double> MacHost::scale_factor(const std::string& label) {
  StageWindow* w = impl_->find(label);
  if (!w) return fail("no window labelled " + label);
  return static_cast<double>(w->panel.backingScaleFactor);
}

Result<PhysicalPoint> MacHost::outer_position(const std::string& label) {
  StageWindow* w = impl_->find(label);
  if (!w) return fail("no window labelled " + label);
  return impl_->desktop().to_physical(top_left(w->panel));
}

Result<std::optional<Display>> MacHost::current_display(const std::string& label) {
  StageWindow* w = impl_->find(label);
  if (!w) return fail("no window labelled " + label);
  const DesktopMap map = impl_->desktop();
  NSArray<NSScreen*>* screens = NSScreen.screens;
  if (NSScreen* screen = w->panel.screen) {
    const NSUInteger i = [screens indexOfObject:screen];
    if (i != NSNotFound && i < map.displays().size()) return std::optional<Display>{map.displays()[i]};
  }
  if (const auto i = map.screen_at(top_left(w->panel))) return std::optional<Display>{map.displays()[*i]};
  return std::optional<Display>{};
}

Status MacHost::navigate(const std::string& label, const std::string& url) {
  StageWindow* w = impl_->find(label);
  if (!w) return fail("no window labelled " + label);
  NSURL* target = [NSURL URLWithString:ns(url)];
  if (!target) return fail("not a URL: " + url);
  impl_->events->deliver();                    // events sent before the navigation belong to the old page
  impl_->events->navigation_requested(label);  // and the ones sent from now on to the new one
  [w->view loadRequest:[NSURLRequest requestWithURL:target]];
  return {};
}

Status MacHost::eval_script(const std::string& label, const std::string& script) {
  StageWindow* w = impl_->find(label);
  if (!w) return fail("no window labelled " + label);
  // The script's value is not wanted; one that cannot be carried back would only be reported as an error.
  [w->view evaluateJavaScript:ns(script + "\n;undefined") completionHandler:nil];
  return {};
}

std::string MacHost::builtin_page_url(const std::string& name) {
  return schemes::builtin_url(name);
}

}  // namespace wispkins::macos
