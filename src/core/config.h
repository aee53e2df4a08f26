#pragma once
// Identity of the shell, fixed when the executable is built.
#include <chrono>
#include <string>
#include <string_view>

#include "host/common/schemes.h"
#include "wispkins/build_config.h"

namespace wispkins::config {

inline constexpr std::string_view kProductName = "Wispkins";
inline constexpr std::string_view kPackageName = "wispkins";
inline constexpr std::string_view kVersion = "0.2.0";
inline constexpr std::string_view kDescription = "Wispkins \u2014 live desktop familiar";
inline constexpr std::string_view kAppId = WISPKINS_APP_ID_VALUE;
inline constexpr std::string_view kDeepLinkScheme = "wispkins";
inline constexpr std::string_view kContentIndexUrl = schemes::kContentIndexUrl;
// The update service the bootstrap page asks, and the one the shell follows in development.
inline constexpr std::string_view kUpdateOrigin = WISPKINS_UPDATE_ORIGIN_VALUE;
inline constexpr bool kReleaseBuild = WISPKINS_RELEASE_BUILD_VALUE;
// The environment variable that switches a development build into development mode.
inline constexpr std::string_view kDevelopmentSwitch = "WISPKINS_DEV";

}  // namespace wispkins::config

namespace wispkins {

// Settings the assembly hands to the core at run time (they come from the build, tests use their own).
struct ShellSettings {
  std::string publisher_key_hex;  // Ed25519 public key of the content publisher, 64 hex digits
  // Development mode: everything a page says goes to standard error, the shell itself follows the update
  // service and applies each new version, a version that does not confirm its boot is reported at once, and
  // the inspector opens in a window of its own. Off: only page errors are reported, and bounded.
  bool development = false;
  std::string update_origin{};                  // the service followed in development mode
  std::chrono::milliseconds update_poll{1000};  // how often it is asked
  std::chrono::milliseconds boot_grace{5000};   // how long a new version has to call content_ok
};

// Whether the development switch's value turns development mode on: "1", "true", "yes" or "on". A release
// build never turns it on.
bool development_switch_on(const char* value, bool release_build = config::kReleaseBuild);

}  // namespace wispkins
