#pragma once
// One error idiom everywhere: an operation returns its value or an error text.
#include <expected>
#include <string>

namespace wispkins {

template <class T>
using Result = std::expected<T, std::string>;

// Success without a value.
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string message) { return std::unexpected(std::move(message)); }

}  // namespace wispkins
