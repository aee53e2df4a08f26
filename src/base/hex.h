#pragma once
// Hexadecimal text for digests, keys and signatures.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace wispkins {

// Lower-case digits, two per byte.
std::string hex_encode(std::span<const uint8_t> bytes);
std::string hex_encode(std::string_view bytes);
// Digits of either case, an even number of them; anything else is an error text.
Result<std::vector<uint8_t>> hex_decode(std::string_view text);
// The value of one digit of either case, or -1.
int hex_value(char c);

}  // namespace wispkins
