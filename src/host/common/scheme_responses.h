#pragma once
// What the web views' two schemes answer, whatever toolkit carries the request: a host hands over the whole
// request URL and writes the returned response back.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/host.h"

namespace wispkins {

// A built-in asset by path ("/index.html"), or nothing.
using AssetLookup = std::function<std::optional<std::string>(const std::string& path)>;

// A request of the built-in page's scheme: the asset at the URL's path ("/" when it has none; query and
// fragment are not part of it), "text/html" for a name ending in ".html" and "application/octet-stream"
// otherwise; 404 for another host or port, or a path with no asset.
SchemeResponse serve_builtin_request(std::string_view url, const AssetLookup& asset);

// A request of the content scheme: the shell's handler's answer; 404 while there is no handler, and 500 with
// the exception's text when the handler throws, so nothing escapes into the toolkit's callback.
SchemeResponse serve_content_request(const std::function<SchemeResponse(const std::string& url)>& handler,
                                     const std::string& url);

}  // namespace wispkins
