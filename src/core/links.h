#pragma once
// Deep links of the wispkins scheme and opening external URLs.
#include <string>

#include "host/host.h"

namespace wispkins {

void install_deep_link_listener(Host& host, const std::string& home_label);
void on_deep_link(Host& host, const std::string& home_label, const std::string& urls_json);

// Hands a web, mail or phone URL to the default handler; anything else is refused.
Status open_external(Host& host, const std::string& url);

// Parses and re-serialises a URL.
Result<std::string> normalize_url(const std::string& text);

}  // namespace wispkins
