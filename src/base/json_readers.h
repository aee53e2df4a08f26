#pragma once
// JSON readers with exact rules on top of nlohmann-json: duplicate members are seen, types are exact.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace wispkins {

// The deepest nesting of arrays and objects the readers accept. Values are copied, written and dropped
// recursively, so a deeper one (a page can send any) would run the stack out.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Strict reading for stored records: one JSON value with nothing but white space after it, valid UTF-8,
// and no object anywhere that names a member twice. Any violation is an error.
Result<json> parse_strict(std::string_view text);

// Reading for command arguments: like parse_strict, except that a repeated member keeps its last value and
// the object that repeated it remembers the member's name (see duplicate_member).
Result<json> parse_lenient(std::string_view text);

// The first member name an object read by parse_lenient repeated, or empty when none was repeated.
std::string duplicate_member(const json& object);

// A copy of a value read by parse_lenient without the bookkeeping duplicate_member relies on, at any depth;
// for values that are passed on to pages or stored.
json without_duplicate_marks(const json& value);

// Exact-type readers used by decoders; the error text is the reason shown to callers.
Result<double> read_number(const json& value);      // any JSON number
Result<uint64_t> read_unsigned(const json& value);  // a non-negative integer that fits 64 bits
Result<std::string> read_string(const json& value);
Result<bool> read_bool(const json& value);

// Describes a JSON value's type for error texts, e.g. "string \"true\"", "null", "number 1.5".
std::string describe(const json& value);

}  // namespace wispkins
