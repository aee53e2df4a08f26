#pragma once
// Deep links of the wispkins scheme and opening external URLs.
#include <string>

#include "core/app_state.h"
#include "host/host.h"

namespace wispkins {

// Each valid batch becomes "auth-callback" to `home_label` and the state's current deep link.
void install_deep_link_listener(Host& host, AppState& state, const std::string& home_label);
void on_deep_link(Host& host, AppState& state, const std::string& home_label, const std::string& urls_json);

// Hands a web, mail or phone URL to the default handler; anything else is refused.
Status open_external(Host& host, const std::string& url);

// Parses and re-serialises a URL.
Result<std::string> normalize_url(const std::string& text);

}  // namespace wispkins
