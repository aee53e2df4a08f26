#pragma once
// Loopback sign-in callback server: one connection per start on 127.0.0.1:17385.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/app_state.h"
#include "host/host.h"

namespace wispkins {

inline constexpr uint16_t kSigninPort = 17385;

// Starts the one-shot listener (or finds the port taken) and answers the port; error: the socket error text.
Result<uint16_t> start_auth_server(Host& host, AppState& state);

// The callback URL for the bytes of one read of a request.
std::string callback_url_from_request(std::string_view request_bytes);

// The exact response the browser receives.
std::string signin_response();

// False when the browser itself marks the request (in the bytes of its one read) as something other than a
// top-level navigation: a Sec-Fetch-Mode other than "navigate" or a Sec-Fetch-Dest other than "document".
// A request without those headers counts as one.
bool is_top_level_navigation(std::string_view request_bytes);

// The answer to a request that is not the callback; the server goes on listening.
std::string signin_refusal();

}  // namespace wispkins
