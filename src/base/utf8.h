#pragma once
// UTF-8 scanning: the one place that knows which byte sequences are well-formed.
#include <cstddef>
#include <string>
#include <string_view>

namespace wispkins {

struct Utf8Sequence {
  char32_t code_point = 0;  // U+FFFD where not valid
  size_t length = 0;        // bytes taken, at least one
  bool valid = false;
};

// The sequence that starts at `at` (< text.size()): a well-formed one with its code point, or else the
// maximal ill-formed subpart (the longest prefix of a well-formed sequence, or the one offending byte).
Utf8Sequence utf8_sequence_at(std::string_view text, size_t at);

// No overlong form, no surrogate, nothing past U+10FFFF, nothing cut short.
bool valid_utf8(std::string_view text);

// Each maximal ill-formed subpart becomes one U+FFFD (the usual lossy rule), so the result is always valid.
std::u32string decode_utf8_lossy(std::string_view bytes);

// Appends a code point (at most U+10FFFF) as UTF-8.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace wispkins
