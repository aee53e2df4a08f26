/*
 * Decodes and encodes UTF-8 by hand. One scanner classifies the sequence at a given offset, and
 * both the validity check and the lossy decoder walk a string by adding the length it reports.
 * That length is at least 1 even for bad input, so both loops end. The encoder works on its own,
 * picking the byte count from the code point's size.
 */
#include "base/utf8.h"

namespace wispkins {

Utf8Sequence utf8_sequence_at(std::string_view text, size_t at) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1, true};
  size_t length = 0;
  // The second byte's range rules out overlong forms, surrogates and values past U+10FFFF.
  unsigned char second_lo = 0x80, second_hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) second_lo = 0xA0;
    if (lead == 0xED) second_hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) second_lo = 0x90;
    if (lead == 0xF4) second_hi = 0x8F;
  } else {
    return {U'\uFFFD', 1, false};
  }
  // The mask keeps the lead byte's payload bits. For length 3 it is 0xFF >> 4 = 0x0F, so E2 gives
  // 0x02, and the bytes 82 AC then build 0x20AC.
  char32_t code_point = lead & (0xFF >> (length + 1));
  size_t k = 1;
  for (; k < length && at + k < text.size(); ++k) {
    const unsigned char next = byte(at + k);
    const unsigned char lo = k == 1 ? second_lo : 0x80;
    const unsigned char hi = k == 1 ? second_hi : 0xBF;
    if (next < lo || next > hi) break;
    code_point = (code_point << 6) | (next & 0x3F);
  }
  if (k == length) return {code_point, length, true};
  // The byte that broke the sequence is not counted, so the caller scans it again as a possible
  // lead: E2 82 41 reports length 2, and 41 then decodes as "A".
  return {U'\uFFFD', k, false};
}

bool valid_utf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const Utf8Sequence sequence = utf8_sequence_at(text, i);
    if (!sequence.valid) return false;
    i += sequence.length;
  }
  return true;
}

std::u32string decode_utf8_lossy(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const Utf8Sequence sequence = utf8_sequence_at(bytes, i);
    out += sequence.code_point;
    i += sequence.length;
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace wispkins
