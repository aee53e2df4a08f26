/*
 * Parses a semantic version by cutting optional parts off the end, build metadata first and
 * pre-release second, until only the three numbers remain. Each part is checked as it is cut, and
 * the first failure is returned at once, so a caller gets either a fully checked version or one
 * error text.
 */
#include "base/version.h"

#include <charconv>

namespace wispkins {
namespace {

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

Result<uint64_t> read_version_number(std::string_view text, std::string_view part) {
  if (!all_digits(text))
    return fail("invalid " + std::string(part) + " version number \"" + std::string(text) + "\"");
  // A lone "0" is a valid number, while "01" is refused.
  if (text.size() > 1 && text.front() == '0') {
    return fail("leading zero in " + std::string(part) + " version number \"" + std::string(text) + "\"");
  }
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The digits were checked above, so what fails here is a value beyond 64 bits, such as
  // 18446744073709551616.
  if (ec != std::errc() || end != text.data() + text.size()) {
    return fail(std::string(part) + " version number out of range");
  }
  return value;
}

// Dot-separated identifiers; numeric ones in a pre-release may not have leading zeros.
Status check_identifiers(std::string_view text, bool numeric_leading_zero_forbidden, std::string_view what) {
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = text.find('.', start);
    std::string_view id =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Catches an empty text as well as a leading, trailing or doubled dot: "a..b" gives an empty
    // second identifier.
    if (id.empty()) return fail("empty identifier in " + std::string(what));
    for (char c : id) {
      if (!is_identifier_char(c)) return fail("unexpected character in " + std::string(what));
    }
    // "007" is refused, but "0" and "0a" pass. Build metadata is checked with the flag off, so
    // "+001" is accepted.
    if (numeric_leading_zero_forbidden && id.size() > 1 && id.front() == '0' && all_digits(id)) {
      return fail("leading zero in " + std::string(what) + " identifier");
    }
    if (dot == std::string_view::npos) return {};
    start = dot + 1;
  }
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  SemVer version;
  std::string_view core = text;
  // The plus must be cut first because build metadata may contain dashes: in "1.0.0+a-b" a search
  // for the dash first would split inside the metadata.
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    version.build = std::string(core.substr(plus + 1));
    core = core.substr(0, plus);
    TRY(check_identifiers(version.build, false, "build metadata"));
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    version.pre = std::string(core.substr(dash + 1));
    core = core.substr(0, dash);
    TRY(check_identifiers(version.pre, true, "pre-release"));
  }
  std::size_t first = core.find('.');
  std::size_t second = first == std::string_view::npos ? first : core.find('.', first + 1);
  if (second == std::string_view::npos)
    return fail("expected MAJOR.MINOR.PATCH in \"" + std::string(text) + "\"");
  TRY_ASSIGN(auto major, read_version_number(core.substr(0, first), "major"));
  TRY_ASSIGN(auto minor, read_version_number(core.substr(first + 1, second - first - 1), "minor"));
  TRY_ASSIGN(auto patch, read_version_number(core.substr(second + 1), "patch"));
  version.major = major;
  version.minor = minor;
  version.patch = patch;
  return version;
}

}  // namespace wispkins
