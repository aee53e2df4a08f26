/*
 * Turns URL text into a structured Url and writes it back in one normal form, refusing text that
 * cannot stand as an absolute URL. parse_url checks the UTF-8, trims the text and runs a state
 * machine over it, which gathers characters in a buffer and moves them into the Url's fields at
 * each delimiter. Host text goes through parse_host, which takes an IPv6, opaque or domain route
 * and rewrites a domain ending in a number as an IPv4 address. Escaping happens during parsing, so
 * Url::href only joins the fields with their separators.
 */
#include "core/links/url.h"

#include <idn2.h>

#include <array>
#include <cstdlib>
#include <memory>

#include "base/utf8.h"

namespace wispkins {
namespace {

// The parser walks the text byte by byte: every delimiter is ASCII, and every byte of a non-ASCII character
// is percent-encoded in every encode set, so bytes and code points give the same result.

constexpr int kEof = -1;

// The character tests take an int so that kEof can be passed straight in; it matches none of them.
bool is_alpha(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(int c) {
  return c >= '0' && c <= '9';
}
bool is_hex(int c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// The caller must have checked is_hex first. Setting bit 0x20 folds capitals, so 'B' becomes 'b'
// and gives 11.
int hex_value(int c) {
  return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
}
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

// One set for each part of a URL, because a delimiter needs escaping only where it would end that
// part or be misread in it.
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// "%" is in none of the sets, so escapes already in the input pass through unchanged instead of
// being encoded twice.
bool in_encode_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  auto any = [c](std::string_view chars) {
    return chars.find(static_cast<char>(c)) != std::string_view::npos;
  };
  switch (set) {
    case EncodeSet::C0Control:
      // Only controls and non-ASCII bytes are escaped here, and the check above has already taken
      // them; a space stays a space.
      return false;
    case EncodeSet::Fragment:
      return any(" \"<>`");
    case EncodeSet::Query:
      return any(" \"#<>");
    case EncodeSet::SpecialQuery:
      return any(" \"#<>'");
    case EncodeSet::Path:
      return any(" \"#<>?^`{}");
    case EncodeSet::Userinfo:
      return any(" \"#<>?^`{}/:;=@[\\]|");
  }
  return false;
}

void percent_encode(std::string& out, char ch, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto c = static_cast<unsigned char>(ch);
  if (!in_encode_set(c, set)) {
    out += ch;
    return;
  }
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

std::string percent_encode(std::string_view text, EncodeSet set) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) percent_encode(out, c, set);
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // An incomplete or malformed escape such as "%4" or "%zz" is kept as literal text, not treated
    // as an error.
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// For these schemes a backslash counts as a slash, the host is processed as a domain, and an empty
// host is an error except for "file".
bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool forbidden_host_code_point(char c) {
  // The length is given because the list starts with a NUL; built from the pointer alone, the view
  // would be empty.
  return std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17).find(c) != std::string_view::npos;
}

// Applied after decoding, so a "%" still present is refused: "%2541" decodes once to "%41" and is
// not decoded again.
bool forbidden_domain_code_point(char c) {
  const auto u = static_cast<unsigned char>(c);
  return forbidden_host_code_point(c) || u <= 0x1F || c == '%' || u == 0x7F;
}

// --- IPv4
// ---------------------------------------------------------------------------------------------------

// A number in decimal, octal ("0" prefix) or hexadecimal ("0x" prefix); values past 2^32 are kept as 2^40 so
// they stay too large without overflowing.
std::optional<uint64_t> parse_ipv4_number(std::string_view input) {
  // An empty part is an error, which is what refuses "1..2"; callers drop a single trailing empty
  // part beforehand.
  if (input.empty()) return std::nullopt;
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  // Reached by a bare "0x", which counts as zero. A lone "0" is too short for either prefix and is
  // read as decimal.
  if (input.empty()) return 0;
  uint64_t value = 0;
  for (char c : input) {
    int digit;
    if (radix == 16 && is_hex(c)) {
      digit = hex_value(c);
    } else if (is_digit(c) && c - '0' < radix) {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    value = value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(digit);
    if (value > (uint64_t{1} << 40)) value = uint64_t{1} << 40;
  }
  return value;
}

// Yields at least one part, even for empty text, so callers may use back() unchecked. "a." gives
// "a" and an empty part.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t dot = text.find('.');
    parts.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

// Decides whether a domain must be an IPv4 address. One trailing dot is ignored, so "1.2.3.4."
// counts too.
bool ends_in_a_number(std::string_view domain) {
  std::vector<std::string_view> parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

// Accepts one to four parts, the last filling all the bytes that remain: "0x7f.1" has 127 as its
// top byte and 1 in the lower three, giving 127.0.0.1.
std::optional<uint32_t> parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts = split_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (std::string_view part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // With k parts the last may use 5 - k bytes: below 2^32 for one part, below 256 for four. The
  // capped 2^40 fails even the widest limit.
  if (numbers.back() >= (uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  uint64_t address = numbers.back();
  // The first part goes to bits 24 to 31, the second to 16 to 23, and so on; the limits above keep
  // the parts from overlapping.
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<uint32_t>(address);
}

std::string serialise_ipv4(uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift > 0) out += '.';
  }
  return out;
}

// --- IPv6
// ---------------------------------------------------------------------------------------------------

std::optional<std::array<uint16_t, 8>> parse_ipv6(std::string_view input) {
  std::array<uint16_t, 8> address{};
  size_t piece = 0;
  // Index of the first piece after the "::", unset while none has been seen.
  std::optional<size_t> compress;
  size_t i = 0;
  auto at = [&](size_t k) -> int { return k < input.size() ? static_cast<unsigned char>(input[k]) : kEof; };
  if (at(i) == ':') {
    // A leading colon is valid only as half of "::".
    if (at(i + 1) != ':') return std::nullopt;
    i += 2;
    compress = ++piece;
  }
  while (at(i) != kEof) {
    // All eight pieces are filled but text remains. This also keeps the writes to the array in
    // bounds.
    if (piece == 8) return std::nullopt;
    if (at(i) == ':') {
      // A second "::" would leave the number of zeros in each gap undecided.
      if (compress) return std::nullopt;
      ++i;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    size_t length = 0;
    while (length < 4 && is_hex(at(i))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(i)));
      ++i;
      ++length;
    }
    if (at(i) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hexadecimal were the first decimal number of an embedded IPv4
      // address, so go back and read them again.
      i -= length;
      // The embedded address takes two pieces, so it can start at index 6 at the latest.
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(i) != kEof) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(i) == '.' && numbers_seen < 4) {
            ++i;
          } else {
            return std::nullopt;
          }
        }
        if (!is_digit(at(i))) return std::nullopt;
        while (is_digit(at(i))) {
          const auto number = static_cast<unsigned>(at(i) - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            // A digit after a leading zero is refused, so "01" fails here although parse_ipv4
            // would read it as octal.
            return std::nullopt;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++i;
        }
        // Two decimal numbers share a piece: 192 then 168 gives 192 * 256 + 168 = 0xC0A8. The
        // index moves on after the second and the fourth.
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (at(i) == ':') {
      ++i;
      // A single colon must be followed by another piece or colon, so "1:" is refused.
      if (at(i) == kEof) return std::nullopt;
    } else if (at(i) != kEof) {
      return std::nullopt;
    }
    address[piece] = static_cast<uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Moves the pieces after the "::" to the end, last one first, leaving zeros in the gap. "1::2"
    // has 1 at index 0, 2 at index 2 and compress = 2, so one swap puts the 2 at index 7.
    size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    // Without a "::" all eight pieces must be written out.
    return std::nullopt;
  }
  return address;
}

std::string serialise_ipv6(const std::array<uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is written as "::".
  std::optional<size_t> compress;
  // Starting at 1 leaves a single zero piece written as "0"; the strict comparison below keeps the
  // earlier of two equal runs.
  size_t best = 1;
  for (size_t i = 0; i < 8;) {
    size_t run = 0;
    while (i + run < 8 && address[i + run] == 0) ++run;
    if (run > best) {
      best = run;
      compress = i;
    }
    i += run == 0 ? 1 : run;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore_zero = false;
  for (size_t i = 0; i < 8; ++i) {
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (compress == i) {
      // After an earlier piece one colon is already written, so a second completes the "::"; at
      // the start both are needed.
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    std::string piece;
    // Builds the digits from the lowest up and so drops leading zeros; the empty check still
    // writes "0" for a zero piece.
    for (unsigned v = address[i]; v != 0 || piece.empty(); v >>= 4)
      piece.insert(piece.begin(), kHex[v & 0xF]);
    out += piece;
    if (i != 7) out += ':';
  }
  return out + "]";
}

// --- Domains
// ------------------------------------------------------------------------------------------------

struct FreeDeleter {
  // libidn2 allocates its result with malloc, so it has to be released with free, not delete.
  void operator()(char* p) const { std::free(p); }
};

// UTS #46 processing (non-transitional) of a domain given as UTF-8, as browsers apply it.
Result<std::string> domain_to_ascii(const std::string& domain) {
  auto not_a_domain = [] { return fail("not a valid domain"); };
  bool ascii = true;
  for (char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  bool punycode = false;
  for (std::string_view label : split_dots(domain))
    punycode = punycode || lower(label.substr(0, 4)) == "xn--";
  // Plain ASCII names only change case; anything else goes through IDNA.
  if (ascii && !punycode) return lower(domain);
  // The library reads a C string, so an embedded NUL would cut the name short and only its first
  // part would be converted.
  if (domain.find('\0') != std::string::npos) return not_a_domain();
  char* out = nullptr;
  const int rc = idn2_to_ascii_8z(domain.c_str(), &out, IDN2_NONTRANSITIONAL);
  std::unique_ptr<char, FreeDeleter> owned(out);
  // A name whose characters all map to nothing comes back empty and is refused as well.
  if (rc != IDN2_OK || !out || !*out) return not_a_domain();
  return std::string(out);
}

// --- The parser
// ---------------------------------------------------------------------------------------------

bool windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

bool normalized_windows_drive_letter(std::string_view s) {
  return windows_drive_letter(s) && s[1] == ':';
}

// Path text keeps "%2e" as it was typed, so the escaped form must be recognised as a dot here.
bool single_dot(std::string_view s) {
  return s == "." || lower(s) == "%2e";
}

bool double_dot(std::string_view s) {
  const std::string l = lower(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// Leading and trailing C0 controls and spaces go, and tabs and newlines anywhere.
std::string preprocess(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
  std::string out;
  out.reserve(end - begin);
  for (char c : text.substr(begin, end - begin)) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

enum class State {
  SchemeStart,
  Scheme,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  PathOrAuthority,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 && normalized_windows_drive_letter(url.path[0])) return;
  if (!url.path.empty()) url.path.pop_back();
}

// Expects text that has been through preprocess. Each turn handles one character, and the end of
// input is handled as a character too, so that the current state can flush its buffer.
std::optional<Url> parse(const std::string& input) {
  Url url;
  State state = State::SchemeStart;
  std::string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  const size_t n = input.size();
  // Bytes are widened as unsigned; a signed 0xFF would equal kEof and end the parse early.
  auto at = [&](size_t k) -> int { return k < n ? static_cast<unsigned char>(input[k]) : kEof; };
  auto remaining_starts_with = [&](size_t k, char c) { return k + 1 < n && input[k + 1] == c; };

  // States step back by decreasing the pointer, so it is signed; it never goes below 0 without a base URL.
  for (std::ptrdiff_t pointer = 0;; ++pointer) {
    const auto p = static_cast<size_t>(pointer);
    const int c = at(p);
    // Taken before the state runs, so it is stale once the Scheme state has set the scheme; that
    // state asks is_special again.
    const bool special = is_special(url.scheme);
    switch (state) {
      case State::SchemeStart:
        if (!is_alpha(c)) return std::nullopt;  // there is no base URL to resolve against
        buffer += lower(static_cast<char>(c));
        state = State::Scheme;
        break;

      case State::Scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += lower(static_cast<char>(c));
        } else if (c == ':') {
          url.scheme = std::move(buffer);
          buffer.clear();
          if (url.scheme == "file") {
            state = State::File;
          } else if (is_special(url.scheme)) {
            state = State::SpecialAuthoritySlashes;
          } else if (remaining_starts_with(p, '/')) {
            state = State::PathOrAuthority;
            // Skips the first slash; the next state decides by the character after it.
            ++pointer;
          } else {
            // With no slash after the colon, as in "mailto:a@b", the rest is one opaque string
            // without host or segments.
            url.has_opaque_path = true;
            state = State::OpaquePath;
          }
        } else {
          return std::nullopt;
        }
        break;

      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining_starts_with(p, '/')) {
          ++pointer;
        } else {
          --pointer;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --pointer;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          // Only one slash followed the scheme, so this is a path and the host stays unset.
          state = State::Path;
          --pointer;
        }
        break;

      case State::Authority:
        if (c == '@') {
          // An earlier "@" turned out to belong to the user information. In "a@b@c" the second "@"
          // makes the buffer "%40b", the username "a%40b" and the host "c".
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char b : buffer) {
            // Only the first colon separates name from password; later ones are escaped into the
            // password.
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            percent_encode(password_token_seen ? url.password : url.username, b, EncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::Host:
        // Inside brackets a colon belongs to an IPv6 address and does not start a port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, special);
          if (!host) return std::nullopt;
          url.host = std::move(*host);
          buffer.clear();
          state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          --pointer;
          if (special && buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, special);
          if (!host) return std::nullopt;
          url.host = std::move(*host);
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;

      case State::Port:
        if (is_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (!buffer.empty()) {
            unsigned long port = 0;
            for (char d : buffer) {
              port = port * 10 + static_cast<unsigned long>(d - '0');
              // Checked after each digit, so a long run of digits can never overflow.
              if (port > 65535) return std::nullopt;
            }
            if (default_port(url.scheme) == port) {
              url.port.reset();
            } else {
              url.port = static_cast<uint16_t>(port);
            }
            buffer.clear();
          }
          state = State::PathStart;
          --pointer;
        } else {
          return std::nullopt;
        }
        break;

      case State::File:
        url.host = "";
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else {
          state = State::Path;
          --pointer;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          state = State::Path;
          --pointer;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer;
          if (windows_drive_letter(buffer)) {
            // "file://C:/x" names a drive, not a host: the letter stays in the buffer for the path.
            state = State::Path;
          } else if (buffer.empty()) {
            url.host = "";
            state = State::PathStart;
          } else {
            auto host = parse_host(buffer, true);
            if (!host) return std::nullopt;
            // "localhost" is the same as no host in a file URL, so both forms serialise alike.
            url.host = *host == "localhost" ? "" : std::move(*host);
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::PathStart:
        if (special) {
          state = State::Path;
          if (c != '/' && c != '\\') --pointer;
        } else if (c == '?') {
          url.query = "";
          state = State::Query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --pointer;
        }
        break;

      case State::Path:
        if (c == kEof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special && c == '\\');
          if (double_dot(buffer)) {
            shorten_path(url);
            // Ending in ".." names a directory, so an empty segment keeps the final slash:
            // "/a/b/.." becomes "/a/". When a slash follows, the next segment supplies it.
            if (!slash) url.path.emplace_back();
          } else if (single_dot(buffer) && !slash) {
            url.path.emplace_back();
          } else if (!single_dot(buffer)) {
            // Only the first segment of a file path can be a drive; "C|" is rewritten as "C:", the
            // form shorten_path looks for.
            if (url.scheme == "file" && url.path.empty() && windows_drive_letter(buffer)) buffer[1] = ':';
            url.path.push_back(std::move(buffer));
          }
          buffer.clear();
          if (c == '?') {
            url.query = "";
            state = State::Query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          }
        } else {
          // Segments are escaped as they are gathered, so the buffer is pushed as it stands.
          percent_encode(buffer, static_cast<char>(c), EncodeSet::Path);
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          url.query = "";
          state = State::Query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::Fragment;
        } else if (c == ' ' && p + 1 < n && (input[p + 1] == '?' || input[p + 1] == '#')) {
          // A space right before the query or fragment would be lost by trimming once serialised.
          url.opaque_path += "%20";
        } else if (c != kEof) {
          percent_encode(url.opaque_path, static_cast<char>(c), EncodeSet::C0Control);
        }
        break;

      case State::Query:
        if (c == '#' || c == kEof) {
          *url.query += percent_encode(buffer, special ? EncodeSet::SpecialQuery : EncodeSet::Query);
          buffer.clear();
          if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          }
        } else {
          // The query is gathered raw and escaped once at its end, with the set that suits the
          // scheme.
          buffer += static_cast<char>(c);
        }
        break;

      case State::Fragment:
        if (c != kEof) percent_encode(*url.fragment, static_cast<char>(c), EncodeSet::Fragment);
        break;
    }
    // Tested after the state has run: a state that stepped back at the end of input has lowered
    // the pointer, so the next state still gets to see that end.
    if (pointer >= static_cast<std::ptrdiff_t>(n)) break;
  }
  return url;
}

}  // namespace

// Returns the host in the form href writes: brackets around IPv6, dotted decimal for IPv4, and the
// ASCII form for names.
Result<std::string> parse_host(std::string_view text, bool special) {
  auto not_a_host = [] { return fail("not a valid host"); };
  if (text.starts_with("[")) {
    // A lone "[" fails here, so at least two characters are left for the substring below.
    if (!text.ends_with("]")) return not_a_host();
    auto address = parse_ipv6(text.substr(1, text.size() - 2));
    if (!address) return not_a_host();
    return serialise_ipv6(*address);
  }
  if (!special) {
    for (char c : text) {
      if (forbidden_host_code_point(c)) return not_a_host();
    }
    // Hosts of other schemes are opaque: case is kept, escapes are not decoded and numbers are not
    // read as IPv4. An empty one is allowed.
    return percent_encode(text, EncodeSet::C0Control);
  }
  if (text.empty()) return not_a_host();
  // A percent-escape may hide any byte, so the forbidden characters are looked for after decoding and
  // IDNA, and bytes that are not UTF-8 are no name at all.
  const std::string domain = percent_decode(text);
  if (!valid_utf8(domain)) return not_a_host();
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return not_a_host();
  for (char c : *ascii) {
    if (forbidden_domain_code_point(c)) return not_a_host();
  }
  // Runs on the converted name, so digits written as escapes or as full-width characters are
  // recognised as an address too.
  if (ends_in_a_number(*ascii)) {
    auto address = parse_ipv4(*ascii);
    if (!address) return not_a_host();
    return serialise_ipv4(*address);
  }
  return std::move(*ascii);
}

Result<Url> parse_url(std::string_view text) {
  // Checked before parsing, because the parser escapes non-ASCII bytes one by one and would not
  // notice a broken sequence.
  if (!valid_utf8(text)) return fail("the text is not a valid URL");
  auto url = parse(preprocess(text));
  if (!url) return fail("\"" + std::string(text) + "\" is not a valid URL");
  return std::move(*url);
}

std::string Url::href() const {
  std::string out = scheme + ":";
  // A host that is set but empty still gets its "//"; only an unset one omits it.
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      // A password without a username is written as ":password@".
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  }
  if (has_opaque_path) {
    out += opaque_path;
  } else {
    // Without a host, a path beginning with an empty segment would read back as a host.
    if (!host && path.size() > 1 && path[0].empty()) out += "/.";
    for (const std::string& segment : path) out += "/" + segment;
  }
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

}  // namespace wispkins
