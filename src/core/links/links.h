#pragma once
// Deep links of the wispkins scheme and opening external URLs.
#include <string>

#include "core/app_state.h"
#include "host/host.h"

namespace wispkins {

// The wispkins: links of each valid batch become the state's current deep link, and the first of them
// "auth-callback" to `home_label`; a link of any other scheme is dropped with a line on standard error.
void install_deep_link_listener(Host& host, AppState& state, const std::string& home_label);
void on_deep_link(Host& host, AppState& state, const std::string& home_label, const std::string& urls_json);

// Hands a web, mail or phone URL to the default handler; anything else is refused.
Status open_external(Host& host, const std::string& url);

// Parses and re-serialises a URL.
Result<std::string> normalize_url(const std::string& text);

}  // namespace wispkins
