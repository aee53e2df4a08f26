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

}  // namespace wispkins
