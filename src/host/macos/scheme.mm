#include "host/macos/scheme.h"


using namespace wispkins;
using namespace wispkins::macos;

@interface WSKSchemeHandler : NSObject <WKURLSchemeHandler>
- (instancetype)initWithImpl:(MacHost::Impl*)impl;
@end

@implementation WSKSchemeHandler {
  MacHost::Impl* _impl;
  // Tasks WebKit has started and not stopped. Answering a stopped task throws, so nothing answers one that
  // is not in here any more.
  NSHashTable<id<WKURLSchemeTask>>* _live;
}

- (instancetype)initWithImpl:(MacHost::Impl*)impl {
  if ((self = [super init])) {
    _impl = impl;
    _live = [NSHashTable weakObjectsHashTable];
  }
  return self;
}

- (void)answer:(id<WKURLSchemeTask>)task with:(const SchemeResponse&)response {
  if (![_live containsObject:task]) return;
  [_live removeObject:task];
  NSMutableDictionary<NSString*, NSString*>* headers = [NSMutableDictionary dictionary];
  for (const auto& [name, value] : response.headers) headers[ns(name)] = ns(value);
  NSHTTPURLResponse* head = [[NSHTTPURLResponse alloc] initWithURL:task.request.URL
                                                        statusCode:response.status
                                                       HTTPVersion:@"HTTP/1.1"
                                                      headerFields:headers];
  [task didReceiveResponse:head];
  [task didReceiveData:[NSData dataWithBytes:response.body.data() length:response.body.size()]];
  [task didFinish];
}

// Called on the main thread; the shell answers before this returns, as the content scheme wants.
- (void)webView:(WKWebView*)webView startURLSchemeTask:(id<WKURLSchemeTask>)task {
  (void)webView;
  [_live addObject:task];
  const std::string url = text_of(task.request.URL.absoluteString);
  const std::string scheme = text_of(task.request.URL.scheme);
  SchemeResponse response{404, {{"Content-Type", "text/plain"}}, "not found"};
  if (scheme == kContentScheme) {
    if (_impl->callbacks.scheme) {
      try {
        response = _impl->callbacks.scheme(url);
      } catch (const std::exception& e) {
        response = SchemeResponse{500, {{"Content-Type", "text/plain"}}, e.what()};
      }
    }
  } else if (text_of(task.request.URL.host) == "localhost") {
    std::string path = text_of(task.request.URL.path);
    if (path.empty()) path = "/";
    if (auto asset = _impl->host->embedded_asset(path)) {
      const std::string type = path.ends_with(".html") ? "text/html" : "application/octet-stream";
      response = SchemeResponse{200, {{"Content-Type", type}}, std::move(*asset)};
    }
  }
  [self answer:task with:response];
}

- (void)webView:(WKWebView*)webView stopURLSchemeTask:(id<WKURLSchemeTask>)task {
  (void)webView;
  [_live removeObject:task];
}
@end

namespace wispkins::macos {

id<WKURLSchemeHandler> make_scheme_handler(MacHost::Impl* impl) { return [[WSKSchemeHandler alloc] initWithImpl:impl]; }

}  // namespace wispkins::macos
