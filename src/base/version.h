#pragma once
// Semantic versions: the shell's own version is held parsed.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace wispkins {

struct SemVer {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::string pre;    // pre-release identifiers after "-", empty when none
  std::string build;  // build metadata after "+", empty when none
  bool operator==(const SemVer&) const = default;
};

// Reads "MAJOR.MINOR.PATCH[-PRE][+BUILD]" without leading zeros.
Result<SemVer> parse_semver(std::string_view text);

}  // namespace wispkins
