#include "host/macos/scheme.h"

#include "host/common/scheme_responses.h"
#include "host/common/schemes.h"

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
  MacHost::Impl* impl = _impl;
  SchemeResponse response = text_of(task.request.URL.scheme) == schemes::kContent
                                ? serve_content_request(impl->callbacks.scheme, url)
                                : serve_builtin_request(url, [impl](const std::string& path) {
                                    return impl->host->embedded_asset(path);
                                  });
  // <audio> and <video> read a file in byte ranges here and fail on a whole answer to each of them.
  if (NSString* range = [task.request valueForHTTPHeaderField:@"Range"])
    response = slice_for_range(std::move(response), text_of(range));
  [self answer:task with:response];
}

- (void)webView:(WKWebView*)webView stopURLSchemeTask:(id<WKURLSchemeTask>)task {
  (void)webView;
  [_live removeObject:task];
}
@end

namespace wispkins::macos {

id<WKURLSchemeHandler> make_scheme_handler(MacHost::Impl* impl) {
  return [[WSKSchemeHandler alloc] initWithImpl:impl];
}

}  // namespace wispkins::macos
