#pragma once
// Where a stage window's page may go. A stage window covers a whole display above everything else, so its top
// document stays on the shell's own pages; a web link leaves for the user's browser instead.
#include <string>
#include <vector>

#include "host/host.h"

namespace wispkins {

// True when the navigation may go on in the window. A web, mail or phone link that may not (a top-level link
// or a request for a new window) is handed to the default handler as `open_external` would; anything else
// that may not (a dropped file, another application's scheme) is refused with one diagnostic line.
bool allow_navigation(Host& host, const NavigationRequest& request,
                      const std::vector<std::string>& shell_origins);

}  // namespace wispkins
