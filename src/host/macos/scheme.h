#pragma once
// The two URL schemes of the stage's web views on WKWebView: the content store's, answered by the shell, and
// the built-in page's (the embedded assets); what they answer is decided in host/common.
#include "host/macos/host_impl.h"

namespace wispkins::macos {

id<WKURLSchemeHandler> make_scheme_handler(MacHost::Impl* impl);

}  // namespace wispkins::macos
