#pragma once
// The URL schemes the shell's web views serve, spelled once for the hosts and the core: the content store
// ("wfcontent") and the built-in page's own scheme, both on the host "localhost".
#include <string>
#include <string_view>

// Literal pasting gives the derived addresses without a second spelling; the macros end with this header.
#define WISPKINS_CONTENT_SCHEME "wfcontent"
#define WISPKINS_BUILTIN_SCHEME "wispkins-app"
#define WISPKINS_SCHEME_HOST "localhost"

namespace wispkins::schemes {

// Arrays, so a toolkit's C interface takes them as they are and the core as string views.
inline constexpr char kContent[] = WISPKINS_CONTENT_SCHEME;
inline constexpr char kBuiltin[] = WISPKINS_BUILTIN_SCHEME;
inline constexpr char kHost[] = WISPKINS_SCHEME_HOST;

inline constexpr std::string_view kContentOrigin = WISPKINS_CONTENT_SCHEME "://" WISPKINS_SCHEME_HOST;
inline constexpr std::string_view kBuiltinOrigin = WISPKINS_BUILTIN_SCHEME "://" WISPKINS_SCHEME_HOST;
// The content's first page.
inline constexpr std::string_view kContentIndexUrl =
    WISPKINS_CONTENT_SCHEME "://" WISPKINS_SCHEME_HOST "/index.html";

// The address of the built-in page (or asset) with this name.
inline std::string builtin_url(std::string_view name) {
  return std::string(kBuiltinOrigin) + "/" + std::string(name);
}

}  // namespace wispkins::schemes

#undef WISPKINS_CONTENT_SCHEME
#undef WISPKINS_BUILTIN_SCHEME
#undef WISPKINS_SCHEME_HOST
