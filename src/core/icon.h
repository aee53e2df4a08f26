#pragma once
// The application's default window icon, also the tray image: built into the executable, never absent.
#include <cstdint>
#include <vector>

namespace wispkins {

inline constexpr uint32_t kDefaultIconSize = 32;

// Straight (not premultiplied) RGBA rows, top to bottom: kDefaultIconSize * kDefaultIconSize * 4 bytes.
const std::vector<uint8_t>& default_window_icon();

}  // namespace wispkins
