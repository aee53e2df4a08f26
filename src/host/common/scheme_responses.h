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

// The part of a whole 200 answer that a request's "Range" header asks for, for media players that read a
// file in pieces (WebKit's on macOS asks a scheme handler for byte ranges). One range "bytes=A-B",
// "bytes=A-" or "bytes=-N": 206 with Content-Range; a range that starts past the end: 416 with
// "bytes */size". Anything else (no header, several ranges, another unit, an answer other than 200) gives
// the whole answer back unchanged, which a client must accept.
SchemeResponse slice_for_range(SchemeResponse whole, std::string_view range);

}  // namespace wispkins
