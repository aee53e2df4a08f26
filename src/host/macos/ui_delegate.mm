// What a page asks of the system's user interface: alert, confirm and prompt panels, the file panel of an
// <input type=file>, new windows, and the keyboard focus when one of its text fields takes it. Without a UI
// delegate WebKit answers the panels as if the user had cancelled them and opens nothing.
#include "host/macos/host_impl.h"
#include "host/macos/stage_view.h"

using namespace wispkins;
using namespace wispkins::macos;

@interface WSKPageUI : NSObject <WKUIDelegate, WKScriptMessageHandler>
- (instancetype)initWithImpl:(MacHost::Impl*)impl label:(const std::string&)label;
@end

// The content controller keeps its handlers strongly and the web view keeps the controller: a weak hop keeps
// the page UI object from being held by what it serves.
@interface WSKWeakFocusProxy : NSObject <WKScriptMessageHandler>
- (instancetype)initWithTarget:(WSKPageUI*)target;
@end

namespace {

// The name of the focus handler, and the world its reporter runs in: one of its own, which page scripts
// cannot reach.
NSString* const kFocusHandler = @"wispkinsFocus";

// Reports whether the focused element takes text, whenever focus moves in the main frame.
NSString* const kFocusReporter =
    @"(function () {\n"
     "  var handler = window.webkit && window.webkit.messageHandlers.wispkinsFocus;\n"
     "  if (!handler) return;\n"
     "  var last = false;\n"
     "  function editable(e) {\n"
     "    if (!e) return false;\n"
     "    if (e.isContentEditable) return true;\n"
     "    if (e.localName === 'textarea' || e.localName === 'select') return !e.disabled;\n"
     "    if (e.localName !== 'input' || e.disabled || e.readOnly) return false;\n"
     "    return ['button', 'checkbox', 'color', 'file', 'hidden', 'image', 'radio', 'range', 'reset',\n"
     "            'submit'].indexOf(e.type) < 0;\n"
     "  }\n"
     "  function report() {\n"
     "    var now = editable(document.activeElement);\n"
     "    if (now === last) return;\n"
     "    last = now;\n"
     "    handler.postMessage(now);\n"
     "  }\n"
     "  document.addEventListener('focusin', report, true);\n"
     "  document.addEventListener('focusout', function () { setTimeout(report, 0); }, true);\n"
     "})();\n";

// The site a panel speaks for, as the user should be told.
NSString* origin_of(WKFrameInfo* frame) {
  WKSecurityOrigin* origin = frame.securityOrigin;
  NSString* host = origin.host.length ? origin.host : origin.protocol;
  return host.length ? host : @"this page";
}

// Panels need the app in front (an accessory app is almost never active) and a level above the stage,
// which would otherwise cover them.
void come_forward(MacHost::Impl* impl, NSWindow* window) {
  window.level = std::max<NSWindowLevel>(impl->settings.stage_level + 1, NSModalPanelWindowLevel);
  [NSApp activateIgnoringOtherApps:YES];
}

bool opens_outside(NSURL* url) {
  NSString* scheme = url.scheme.lowercaseString;
  return scheme && [@[ @"http", @"https", @"mailto", @"tel" ] containsObject:scheme];
}

}  // namespace

@implementation WSKPageUI {
  MacHost::Impl* _impl;
  std::string _label;
}

- (instancetype)initWithImpl:(MacHost::Impl*)impl label:(const std::string&)label {
  if ((self = [super init])) {
    _impl = impl;
    _label = label;
  }
  return self;
}

- (void)webView:(WKWebView*)webView
    runJavaScriptAlertPanelWithMessage:(NSString*)message
                      initiatedByFrame:(WKFrameInfo*)frame
                     completionHandler:(void (^)(void))completionHandler {
  (void)webView;
  NSAlert* alert = [[NSAlert alloc] init];
  alert.messageText = origin_of(frame);
  alert.informativeText = message;
  [alert addButtonWithTitle:@"OK"];
  [alert layout];
  come_forward(_impl, alert.window);
  [alert runModal];
  completionHandler();
}

- (void)webView:(WKWebView*)webView
    runJavaScriptConfirmPanelWithMessage:(NSString*)message
                        initiatedByFrame:(WKFrameInfo*)frame
                       completionHandler:(void (^)(BOOL result))completionHandler {
  (void)webView;
  NSAlert* alert = [[NSAlert alloc] init];
  alert.messageText = origin_of(frame);
  alert.informativeText = message;
  [alert addButtonWithTitle:@"OK"];
  [alert addButtonWithTitle:@"Cancel"];
  [alert layout];
  come_forward(_impl, alert.window);
  completionHandler([alert runModal] == NSAlertFirstButtonReturn);
}

- (void)webView:(WKWebView*)webView
    runJavaScriptTextInputPanelWithPrompt:(NSString*)prompt
                              defaultText:(NSString*)defaultText
                         initiatedByFrame:(WKFrameInfo*)frame
                        completionHandler:(void (^)(NSString* result))completionHandler {
  (void)webView;
  NSAlert* alert = [[NSAlert alloc] init];
  alert.messageText = origin_of(frame);
  alert.informativeText = prompt;
  [alert addButtonWithTitle:@"OK"];
  [alert addButtonWithTitle:@"Cancel"];
  NSTextField* field = [[NSTextField alloc] initWithFrame:NSMakeRect(0, 0, 260, 24)];
  field.stringValue = defaultText ? defaultText : @"";
  alert.accessoryView = field;
  [alert layout];
  come_forward(_impl, alert.window);
  const bool ok = [alert runModal] == NSAlertFirstButtonReturn;
  completionHandler(ok ? field.stringValue : nil);
}

- (void)webView:(WKWebView*)webView
    runOpenPanelWithParameters:(WKOpenPanelParameters*)parameters
              initiatedByFrame:(WKFrameInfo*)frame
             completionHandler:(void (^)(NSArray<NSURL*>* URLs))completionHandler {
  (void)webView;
  (void)frame;
  NSOpenPanel* panel = [NSOpenPanel openPanel];
  panel.allowsMultipleSelection = parameters.allowsMultipleSelection;
  panel.canChooseDirectories = parameters.allowsDirectories;
  panel.canChooseFiles = YES;
  come_forward(_impl, panel);
  [panel beginWithCompletionHandler:^(NSModalResponse result) {
    completionHandler(result == NSModalResponseOK ? panel.URLs : nil);
  }];
}

// A page that opens a window (window.open, a link with a target) gets none: web addresses go to the user's
// browser instead, as the page script does for clicked links.
- (WKWebView*)webView:(WKWebView*)webView
    createWebViewWithConfiguration:(WKWebViewConfiguration*)configuration
               forNavigationAction:(WKNavigationAction*)navigationAction
                    windowFeatures:(WKWindowFeatures*)windowFeatures {
  (void)webView;
  (void)configuration;
  (void)windowFeatures;
  NSURL* url = navigationAction.request.URL;
  // The shell decides what a new-window request becomes (a web link may go to the browser); it never opens
  // one here.
  if (const auto& ask = _impl->callbacks.navigation) {
    (void)ask(NavigationRequest{_label, url ? text_of(url.absoluteString) : std::string(), true, true});
  } else if (url && opens_outside(url)) {
    if (auto opened = _impl->host->open_url(text_of(url.absoluteString)); !opened) diagnose(opened.error());
  }
  return nil;
}

// The page's focus moved: a text field that takes keys makes the panel key, without bringing the app forward
// (the panel does not activate the app), so typing reaches it.
- (void)userContentController:(WKUserContentController*)controller
      didReceiveScriptMessage:(WKScriptMessage*)message {
  (void)controller;
  if (!message.frameInfo.isMainFrame || ![message.body isKindOfClass:[NSNumber class]]) return;
  StageWindow* w = _impl->find(_label);
  if (!w) return;
  auto* view = static_cast<WSKStageWebView*>(w->view);
  const BOOL wants = [static_cast<NSNumber*>(message.body) boolValue];
  view.pageWantsKeys = wants;
  if (wants && !w->panel.isKeyWindow) {
    [w->panel makeKeyWindow];
    [w->panel makeFirstResponder:view];
  }
}
@end

@implementation WSKWeakFocusProxy {
  __weak WSKPageUI* _target;
}

- (instancetype)initWithTarget:(WSKPageUI*)target {
  if ((self = [super init])) _target = target;
  return self;
}

- (void)userContentController:(WKUserContentController*)controller
      didReceiveScriptMessage:(WKScriptMessage*)message {
  [_target userContentController:controller didReceiveScriptMessage:message];
}
@end

namespace wispkins::macos {

NSObject* MacHost::Impl::make_page_ui(const std::string& label, WKWebView* view,
                                      WKUserContentController* content) {
  WSKPageUI* page_ui = [[WSKPageUI alloc] initWithImpl:this label:label];
  view.UIDelegate = page_ui;
  WKContentWorld* world = [WKContentWorld worldWithName:@"wispkins-focus"];
  [content addUserScript:[[WKUserScript alloc] initWithSource:kFocusReporter
                                                injectionTime:WKUserScriptInjectionTimeAtDocumentEnd
                                             forMainFrameOnly:YES
                                               inContentWorld:world]];
  [content addScriptMessageHandler:[[WSKWeakFocusProxy alloc] initWithTarget:page_ui]
                      contentWorld:world
                              name:kFocusHandler];
  return page_ui;
}

}  // namespace wispkins::macos
