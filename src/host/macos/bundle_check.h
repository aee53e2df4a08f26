#pragma once
// Reading Mach-O load commands and checking an app bundle with them: that every library it loads is part of
// macOS or a copy inside the bundle, and that none needs a newer macOS than the bundle claims. Plain C++, so
// the tests run it anywhere; the self-check runs it on the bundle it started from.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace wispkins::macos {

// What a Mach-O file (every slice of a universal one) names.
struct MachOInfo {
  std::vector<std::string> libraries;  // LC_LOAD_DYLIB and its weak, re-export, lazy and upward kinds
  std::string install_name;            // LC_ID_DYLIB, empty for an executable
  std::vector<std::string> rpaths;     // LC_RPATH, in order
  std::string minimum_macos;           // newest LC_BUILD_VERSION / LC_VERSION_MIN_MACOSX, "" when none
};

Result<MachOInfo> read_macho(std::string_view bytes);

// True when `version` ("14.2") is newer than `than` ("11.0"), compared number by number.
bool newer_macos(std::string_view version, std::string_view than);

// True for a library path that is part of macOS itself.
bool system_library(std::string_view path);

// What would keep the bundle from running on another Mac: a file below Contents/MacOS or Contents/Frameworks
// that names a path outside the bundle and the system, loads a library the bundle lacks, or needs a newer
// macOS than `claimed_minimum` (the Info.plist's LSMinimumSystemVersion). Empty when there is nothing.
std::vector<std::string> bundle_problems(const std::filesystem::path& bundle,
                                         const std::string& claimed_minimum);

}  // namespace wispkins::macos
