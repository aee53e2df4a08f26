#include "core/links/navigation.h"

#include <cstdio>
#include <string_view>

#include "core/bridge/protocol.h"
#include "core/links/links.h"

namespace wispkins {
namespace {

// The scheme of a URL, for the diagnostic: the rest may hold what the user would not want in a log.
std::string_view scheme_of(std::string_view url) {
  const auto colon = url.find(':');
  return colon == std::string_view::npos ? std::string_view("(none)") : url.substr(0, colon);
}

}  // namespace

bool allow_navigation(Host& host, const NavigationRequest& request,
                      const std::vector<std::string>& shell_origins) {
  // Frames inside a page are the page's own business: it is still the shell's page around them, and the
  // bridge is only ever given to frames of the shell's origins.
  if (!request.main_frame && !request.new_window) return true;
  if (!request.new_window && (request.url == "about:blank" || is_shell_origin(request.url, shell_origins))) {
    return true;
  }
  if (open_external(host, request.url)) return false;
  std::fprintf(stderr, "stage window %s: refused a %s to a %.*s: URL\n", request.window_label.c_str(),
               request.new_window ? "new window" : "navigation",
               static_cast<int>(scheme_of(request.url).size()), scheme_of(request.url).data());
  return false;
}

}  // namespace wispkins
