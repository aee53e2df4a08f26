#pragma once
// The page bridge's transport on WKWebView: page scripts, the message handler with reply in an isolated
// content world, and event batches.
#import <WebKit/WebKit.h>

#include <string>

#include "host/macos/host_impl.h"

namespace wispkins::macos {

// A content controller with the page scripts and the message handler of the window with this label. The
// returned endpoint is held by the window's record; WebKit reaches it through a weak proxy only.
WKUserContentController* make_bridge(MacHost::Impl* impl, const std::string& label,
                                     NSObject* __strong* endpoint);
// Removes the handler again, so a closing web view can send nothing more.
void detach_bridge(WKUserContentController* content);

}  // namespace wispkins::macos
