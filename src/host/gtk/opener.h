#pragma once
// Opening a URL with the user's default application for it, through GIO.
#include <string>

#include "base/result.h"

namespace wispkins::gtk {

// Starts the default application for the URL's scheme and returns once it has been started, without waiting
// for it. The error says when no application is set for the scheme or when starting it failed.
Status open_with_default_handler(const std::string& url);

}  // namespace wispkins::gtk
