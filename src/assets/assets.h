#pragma once
// Files built into the executable, the same for every platform's host.
#include <optional>
#include <string>
#include <string_view>

namespace wispkins::assets {

// A built-in asset by request path (the bootstrap page is "/index.html"), decompressed; nothing when there is
// none by that exact path.
std::optional<std::string> builtin_asset(std::string_view path);

// The bytes Brotli data stands for, or nothing when the data is damaged or incomplete.
std::optional<std::string> brotli_decode(std::string_view packed);

}  // namespace wispkins::assets
