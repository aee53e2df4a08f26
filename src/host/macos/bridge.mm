// The page bridge on WKWebView. The relay script lives in an isolated content world and alone can reach the
// message handler; the page's own world gets the interface. Both only in frames of the shell's own origins.
#include "host/macos/bridge.h"

using namespace wispkins;
using namespace wispkins::macos;

// Receives the messages of one window's pages.
@interface WSKBridgeEndpoint : NSObject <WKScriptMessageHandlerWithReply>
- (instancetype)initWithImpl:(MacHost::Impl*)impl label:(const std::string&)label;
@end

@implementation WSKBridgeEndpoint {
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

- (void)userContentController:(WKUserContentController*)controller
      didReceiveScriptMessage:(WKScriptMessage*)message
                 replyHandler:(void (^)(id _Nullable reply, NSString* _Nullable errorMessage))replyHandler {
  (void)controller;
  if (![message.body isKindOfClass:[NSString class]]) {
    replyHandler(nil, @"malformed bridge message");
    return;
  }
  // The shell checks the frame the relay names against the one WebKit reports here.
  WKSecurityOrigin* origin = message.frameInfo.securityOrigin;
  std::string frame_origin = text_of(origin.protocol) + "://" + text_of(origin.host);
  if (origin.port != 0) frame_origin += ":" + std::to_string(origin.port);
  _impl->on_message(_label, frame_origin, message.frameInfo.mainFrame, (NSString*)message.body, replyHandler);
}
@end

// The content controller keeps its handlers strongly and the web view keeps the controller: a weak hop
// keeps the endpoint from being held by what it serves.
@interface WSKWeakMessageProxy : NSObject <WKScriptMessageHandlerWithReply>
- (instancetype)initWithTarget:(WSKBridgeEndpoint*)target;
@end

@implementation WSKWeakMessageProxy {
  __weak WSKBridgeEndpoint* _target;
}

- (instancetype)initWithTarget:(WSKBridgeEndpoint*)target {
  if ((self = [super init])) _target = target;
  return self;
}

- (void)userContentController:(WKUserContentController*)controller
      didReceiveScriptMessage:(WKScriptMessage*)message
                 replyHandler:(void (^)(id _Nullable reply, NSString* _Nullable errorMessage))replyHandler {
  WSKBridgeEndpoint* target = _target;
  if (!target) {
    replyHandler(nil, @"the window is closing");
    return;
  }
  [target userContentController:controller didReceiveScriptMessage:message replyHandler:replyHandler];
}
@end

namespace wispkins::macos {
namespace {

// WKUserScript has no origin allow-list: the scripts check the document's origin themselves, against the
// shell's patterns ("scheme://host/*").
NSString* for_shell_origins(const std::vector<std::string>& patterns, const std::string& source) {
  std::string test = "false";
  for (const auto& pattern : patterns) {
    const auto authority = pattern.find("://");
    if (authority == std::string::npos) continue;
    const std::string scheme = pattern.substr(0, authority);
    const std::string host = pattern.substr(authority + 3, pattern.find('/', authority + 3) - authority - 3);
    test += " || (location.protocol === " + json(scheme + ":").dump() +
            " && location.host === " + json(host).dump() + ")";
  }
  return ns("if (" + test + ") {\n" + source + "\n}\n");
}

}  // namespace

WKUserContentController* make_bridge(MacHost::Impl* impl, const std::string& label,
                                     NSObject* __strong* endpoint_out) {
  WKUserContentController* content = [[WKUserContentController alloc] init];
  const PageBridge& bridge = impl->callbacks.bridge;
  if (!bridge.message) return content;  // a shell without pages that call it
  const std::string api = bridge.main_script ? bridge.main_script(label) : std::string();
  WKUserScript* relay =
      [[WKUserScript alloc] initWithSource:for_shell_origins(bridge.origin_patterns, bridge.isolated_script)
                             injectionTime:WKUserScriptInjectionTimeAtDocumentStart
                          forMainFrameOnly:NO
                            inContentWorld:impl->bridge_world];
  WKUserScript* page = [[WKUserScript alloc] initWithSource:for_shell_origins(bridge.origin_patterns, api)
                                              injectionTime:WKUserScriptInjectionTimeAtDocumentStart
                                           forMainFrameOnly:NO
                                             inContentWorld:WKContentWorld.pageWorld];
  [content addUserScript:relay];
  [content addUserScript:page];
  WSKBridgeEndpoint* endpoint = [[WSKBridgeEndpoint alloc] initWithImpl:impl label:label];
  [content addScriptMessageHandlerWithReply:[[WSKWeakMessageProxy alloc] initWithTarget:endpoint]
                               contentWorld:impl->bridge_world
                                       name:ns(bridge.handler)];
  *endpoint_out = endpoint;
  return content;
}

void detach_bridge(WKUserContentController* content) {
  [content removeAllScriptMessageHandlers];
}

void MacHost::Impl::on_message(const std::string& label, const std::string& frame_origin, bool top_document,
                               NSString* text, void (^reply)(id, NSString*)) {
  // The shell answers exactly once, from any thread; WebKit takes the answer on the main thread.
  callbacks.bridge.message(PageMessage{label, frame_origin, text_of(text), top_document},
                           [reply](std::string answer) {
                             NSString* value = ns(answer);
                             if (NSThread.isMainThread) {
                               reply(value, nil);
                               return;
                             }
                             dispatch_async(dispatch_get_main_queue(), ^{
                               reply(value, nil);
                             });
                           });
}

// --- events -------------------------------------------------------------------------------------------

void MacHost::Impl::make_event_queue() {
  common::EventQueue::Hooks hooks;
  hooks.wake = [this] {
    Impl* impl = this;
    dispatch_async(dispatch_get_main_queue(), ^{
      impl->events->deliver();
    });
  };
  hooks.script = [this](const std::vector<PageEvent>& batch, const std::string& label) {
    return callbacks.bridge.delivery_script ? callbacks.bridge.delivery_script(batch, label) : std::string();
  };
  hooks.evaluate = [this](const std::string& label, const std::string& script) {
    StageWindow* w = find(label);
    if (!w) return;
    // The value of the last expression would be carried back; ending in undefined keeps that from failing.
    [w->view evaluateJavaScript:ns(script + ";undefined")
                        inFrame:nil
                 inContentWorld:bridge_world
              completionHandler:nil];
  };
  events = std::make_unique<common::EventQueue>(std::move(hooks));
}

Status MacHost::emit_all(const std::string& event, const json& payload) {
  return impl_->events->emit_all(event, payload);
}

Status MacHost::emit_to(const std::string& label, const std::string& event, const json& payload) {
  return impl_->events->emit_to(label, event, payload);
}

void MacHost::page_ready(const std::string& label) {
  impl_->events->page_ready(label);
}

}  // namespace wispkins::macos
