// The page bridge on WKWebView. The relay script lives in an isolated content world and alone can reach the
// message handler; the page's own world gets the interface. Both only in frames of the shell's own origins.
#include "host/macos/bridge.h"

#include <atomic>

#include "host/gtk/bridge_protocol.h"

extern const unsigned char wispkins_page_api[];
extern const std::size_t wispkins_page_api_size;
extern const unsigned char wispkins_page_relay[];
extern const std::size_t wispkins_page_relay_size;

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
  // The handler is installed in every frame: only the shell's own origins may use it.
  WKSecurityOrigin* origin = message.frameInfo.securityOrigin;
  const std::string protocol = text_of(origin.protocol);
  if ((protocol != kContentScheme && protocol != kAppScheme) || text_of(origin.host) != "localhost") {
    replyHandler(nil, @"the page bridge is not available to this page");
    return;
  }
  if (![message.body isKindOfClass:[NSString class]]) {
    replyHandler(nil, @"malformed bridge message");
    return;
  }
  _impl->on_message(_label, (NSString*)message.body, replyHandler);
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

std::string text_of(const unsigned char* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// WKUserScript has no origin allow-list: the scripts check the document's origin themselves.
NSString* for_shell_origins(const std::string& source) {
  return ns("if ((location.protocol === 'wfcontent:' || location.protocol === 'wispkins-app:') && "
            "location.hostname === 'localhost') {\n" +
            source + "\n}\n");
}

// Settles a page call exactly once, on the main thread, from whichever thread answers; a reply that is
// dropped unanswered still settles it.
struct PendingReply {
  explicit PendingReply(void (^block)(id, NSString*)) : reply(block) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void answer(const std::string& text) {
    if (answered.exchange(true)) return;
    void (^block)(id, NSString*) = reply;
    NSString* value = ns(text);
    if (NSThread.isMainThread) {
      block(value, nil);
    } else {
      dispatch_async(dispatch_get_main_queue(), ^{
        block(value, nil);
      });
    }
  }
  ~PendingReply() { answer(gtk::encode_reply(fail("the command ended without an answer"))); }

  void (^reply)(id, NSString*);
  std::atomic<bool> answered{false};
};

}  // namespace

WKUserContentController* make_bridge(MacHost::Impl* impl, const std::string& label, NSObject* __strong* endpoint_out) {
  WKUserContentController* content = [[WKUserContentController alloc] init];
  std::string api = text_of(wispkins_page_api, wispkins_page_api_size);
  const std::string token = "__WISPKINS_LABEL__";
  if (const auto at = api.find(token); at != std::string::npos) api.replace(at, token.size(), json(label).dump());
  WKUserScript* relay = [[WKUserScript alloc] initWithSource:for_shell_origins(text_of(wispkins_page_relay, wispkins_page_relay_size))
                                               injectionTime:WKUserScriptInjectionTimeAtDocumentStart
                                            forMainFrameOnly:NO
                                              inContentWorld:impl->bridge_world];
  WKUserScript* page = [[WKUserScript alloc] initWithSource:for_shell_origins(api)
                                              injectionTime:WKUserScriptInjectionTimeAtDocumentStart
                                           forMainFrameOnly:NO
                                             inContentWorld:WKContentWorld.pageWorld];
  [content addUserScript:relay];
  [content addUserScript:page];
  WSKBridgeEndpoint* endpoint = [[WSKBridgeEndpoint alloc] initWithImpl:impl label:label];
  [content addScriptMessageHandlerWithReply:[[WSKWeakMessageProxy alloc] initWithTarget:endpoint]
                               contentWorld:impl->bridge_world
                                       name:ns(kBridgeHandler)];
  *endpoint_out = endpoint;
  return content;
}

void detach_bridge(WKUserContentController* content) { [content removeAllScriptMessageHandlers]; }

void MacHost::Impl::on_message(const std::string& label, NSString* text, void (^reply)(id, NSString*)) {
  auto pending = std::make_shared<PendingReply>(reply);
  auto call = gtk::decode_message(label, text_of(text));
  if (!call) {
    pending->answer(gtk::encode_reply(fail(call.error())));
    return;
  }
  if (!callbacks.command) {
    pending->answer(gtk::encode_reply(fail("Command " + call->name + " not found")));
    return;
  }
  try {
    callbacks.command(*call, [pending](Result<json> result) { pending->answer(gtk::encode_reply(result)); });
  } catch (const std::exception& e) {
    pending->answer(gtk::encode_reply(fail(e.what())));
  }
}

// --- events -------------------------------------------------------------------------------------------

void MacHost::Impl::flush_events() {
  std::vector<QueuedEvent> batch;
  {
    std::lock_guard lock(events_mutex);
    batch.swap(events);
    flush_scheduled = false;
  }
  if (batch.empty()) return;
  for (auto& w : windows) {
    std::vector<gtk::EventText> mine;
    for (const auto& e : batch) {
      if (e.target.empty() || e.target == w->label) mine.emplace_back(e.name, e.payload);
    }
    if (mine.empty()) continue;
    // The value of the last expression would be carried back; ending in undefined keeps that from failing.
    NSString* script = ns(gtk::delivery_script(mine) + ";undefined");
    [w->view evaluateJavaScript:script inFrame:nil inContentWorld:bridge_world completionHandler:nil];
  }
}

Status MacHost::queue_event(std::string target, const std::string& event, const json& payload) {
  std::string text;
  try {
    text = payload.dump();
  } catch (const json::exception& e) {
    return fail(std::string("event payload cannot be encoded: ") + e.what());
  }
  bool schedule = false;
  {
    std::lock_guard lock(impl_->events_mutex);
    impl_->events.push_back({std::move(target), event, std::move(text)});
    schedule = !impl_->flush_scheduled;
    impl_->flush_scheduled = true;
  }
  if (schedule) {
    // One pass of the main queue delivers everything queued until then, one script per window.
    Impl* impl = impl_.get();
    dispatch_async(dispatch_get_main_queue(), ^{
      impl->flush_events();
    });
  }
  return {};
}

Status MacHost::emit_all(const std::string& event, const json& payload) { return queue_event("", event, payload); }

Status MacHost::emit_to(const std::string& label, const std::string& event, const json& payload) {
  if (label.empty()) return fail("an event target needs a label");
  return queue_event(label, event, payload);
}

}  // namespace wispkins::macos
