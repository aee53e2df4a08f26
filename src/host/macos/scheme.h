#pragma once
// The two URL schemes of the stage's web views: wfcontent (the content store, answered by the shell) and
// the built-in page's scheme (the embedded assets).
#include "host/macos/host_impl.h"

namespace wispkins::macos {

id<WKURLSchemeHandler> make_scheme_handler(MacHost::Impl* impl);

}  // namespace wispkins::macos
