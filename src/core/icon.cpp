/*
 * Copies the built-in pixel table into a vector on the first call and returns that same vector
 * afterwards; 32 * 32 * 4 gives its 4096 bytes.
 */
#include "core/icon.h"

#include <iterator>

namespace wispkins {
namespace detail {
extern const uint8_t kDefaultIconRgba[4096];
}

const std::vector<uint8_t>& default_window_icon() {
  static const std::vector<uint8_t> icon(std::begin(detail::kDefaultIconRgba),
                                         std::end(detail::kDefaultIconRgba));
  static_assert(sizeof(detail::kDefaultIconRgba) == kDefaultIconSize * kDefaultIconSize * 4);
  return icon;
}

}  // namespace wispkins
