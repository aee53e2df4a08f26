#pragma once
// Identity of the shell, fixed when the executable is built.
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

}  // namespace wispkins::config

namespace wispkins {

// Settings the assembly hands to the core at run time (they come from the build, tests use their own).
struct ShellSettings {
  std::string publisher_key_hex;  // Ed25519 public key of the content publisher, 64 hex digits
};

}  // namespace wispkins
