#pragma once
// How stage windows are named: "main" for the home window, "overlay-N" for the window on the display at
// position N of the host's enumeration.
#include <cstddef>
#include <string>
#include <string_view>

namespace wispkins {

inline constexpr const char* kHomeLabel = "main";
inline constexpr const char* kOverlayPrefix = "overlay-";

inline std::string overlay_label(std::size_t display_index) {
  return std::string(kOverlayPrefix) + std::to_string(display_index);
}

inline bool is_overlay_label(std::string_view label) {
  return label.starts_with(kOverlayPrefix);
}

// Stage windows, the only windows that get the page bridge's host facilities.
inline bool is_stage_label(std::string_view label) {
  return label == kHomeLabel || is_overlay_label(label);
}

}  // namespace wispkins
