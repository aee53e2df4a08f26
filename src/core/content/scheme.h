#pragma once
// The wfcontent URL scheme, served from the active content version.
#include <string>

#include "host/host.h"

namespace wispkins {

SchemeResponse serve_content(Host& host, const std::string& path);

}  // namespace wispkins
