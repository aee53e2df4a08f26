/*
 * Parses Mach-O load commands and turns what they name into a list of reasons an app bundle would
 * fail on another Mac. Bytes pass from bundle_problems through read_file to read_macho, which
 * hands each slice of a universal file, or a plain file whole, to read_slice; all slices add to
 * one MachOInfo. The parser stops at the first malformed field and returns an error, while
 * bundle_problems carries on with the next file. Nothing is kept between calls.
 */
#include "host/macos/bundle_check.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>

namespace wispkins::macos {
namespace {

// The load commands read here (mach-o/loader.h).
constexpr uint32_t kRequiredByDyld = 0x80000000;
constexpr uint32_t kLoadDylib = 0xc;
constexpr uint32_t kIdDylib = 0xd;
// The high bit is part of the command number: read_slice compares the whole 32-bit value, so a
// bare 0x18 would not match.
constexpr uint32_t kLoadWeakDylib = 0x18 | kRequiredByDyld;
constexpr uint32_t kRpath = 0x1c | kRequiredByDyld;
constexpr uint32_t kReexportDylib = 0x1f | kRequiredByDyld;
constexpr uint32_t kLazyLoadDylib = 0x20;
constexpr uint32_t kLoadUpwardDylib = 0x23 | kRequiredByDyld;
constexpr uint32_t kVersionMinMacosx = 0x24;
constexpr uint32_t kBuildVersion = 0x32;
constexpr uint32_t kPlatformMacos = 1;

// Compared after a little-endian read, so a slice stored in big-endian order matches neither value
// and is refused as no Mach-O file.
constexpr uint32_t kMagic32 = 0xfeedface;
constexpr uint32_t kMagic64 = 0xfeedfacf;
// Compared after a big-endian read, since the universal table has that byte order whatever its
// slices use.
constexpr uint32_t kFatMagic = 0xcafebabe;
constexpr uint32_t kFatMagic64 = 0xcafebabf;

// Does no bounds check: the caller must have made sure that `at + 4` lies within the bytes. The
// cast through unsigned char keeps a byte of 0x80 or more from being sign-extended over the
// others.
uint32_t little32(std::string_view bytes, std::size_t at) {
  uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i)
    value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return value;
}

// Shifts in `size` bytes, the most significant first; 8 is the most that fits the result. Like
// little32 it relies on the caller for bounds.
uint64_t big(std::string_view bytes, std::size_t at, std::size_t size) {
  uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// For example 0x000a0f03 gives "10.15.3" and 0x000b0000 gives "11.0".
std::string version_text(uint32_t packed) {
  // xxxx.yy.zz in nibbles; the patch level is left out when it is zero, as otool prints it.
  std::string text = std::to_string(packed >> 16) + "." + std::to_string((packed >> 8) & 0xff);
  if (packed & 0xff) text += "." + std::to_string(packed & 0xff);
  return text;
}

// The NUL-terminated string at `offset` inside the load command that starts at `command`.
Result<std::string> string_in(std::string_view bytes, std::size_t command, uint32_t size, uint32_t offset) {
  // The caller has checked that the whole command lies in the bytes, so this one comparison keeps
  // the name inside too. A name without a NUL ends where the command ends.
  if (offset >= size) return fail("a load command points past its end");
  const std::string_view rest = bytes.substr(command + offset, size - offset);
  return std::string(rest.substr(0, rest.find('\0')));
}

// Appends to `info` without clearing it, which is how several slices add up to one result. After a
// failure `info` may be half filled; read_macho then returns the error in its place.
Status read_slice(std::string_view bytes, MachOInfo& info) {
  if (bytes.size() < 28) return fail("too short for a Mach-O header");
  const uint32_t magic = little32(bytes, 0);
  if (magic != kMagic32 && magic != kMagic64) return fail("not a Mach-O file");
  const uint32_t count = little32(bytes, 16);
  // Load commands start right after the header, which is 4 bytes longer in the 64-bit form.
  std::size_t at = magic == kMagic64 ? 32 : 28;
  for (uint32_t i = 0; i < count; ++i) {
    if (at + 8 > bytes.size()) return fail("the load commands run past the end of the file");
    const uint32_t command = little32(bytes, at);
    const uint32_t size = little32(bytes, at + 4);
    // The 8 bytes are the command's own number and size. Refusing less also guarantees that `at`
    // advances, as a size of 0 would read the same command again on each pass.
    if (size < 8 || at + size > bytes.size()) return fail("a load command has a broken size");
    switch (command) {
      case kLoadDylib:
      case kLoadWeakDylib:
      case kReexportDylib:
      case kLazyLoadDylib:
      case kLoadUpwardDylib:
      case kIdDylib:
      case kRpath: {
        // The name's offset is the third 32-bit field, so it can be read only when the command has
        // 12 bytes.
        if (size < 12) return fail("a load command is too short for its name");
        auto name = string_in(bytes, at, size, little32(bytes, at + 8));
        if (!name) return fail(name.error());
        if (command == kIdDylib) {
          info.install_name = *name;
        } else if (command == kRpath) {
          info.rpaths.push_back(*name);
        } else {
          info.libraries.push_back(*name);
        }
        break;
      }
      case kBuildVersion:
      case kVersionMinMacosx: {
        if (size < 16) return fail("a version command is too short");
        // Leaves the switch, not the loop, so a build version for another platform is passed over
        // and the next command is still read.
        if (command == kBuildVersion && little32(bytes, at + 8) != kPlatformMacos) break;
        // A build version has its platform at 8 and the minimum at 12; the older command has the
        // version at 8 directly. The 16 bytes checked above cover both.
        const std::string version = version_text(little32(bytes, at + (command == kBuildVersion ? 12 : 8)));
        // Keeps the strictest demand: slices that need 10.15 and 11.0 give "11.0".
        if (info.minimum_macos.empty() || newer_macos(version, info.minimum_macos))
          info.minimum_macos = version;
        break;
      }
      default:
        break;
    }
    at += size;
  }
  return {};
}

// Reads the file whole, in binary mode so that no byte is translated. An empty file gives an empty
// string, which read_slice refuses as too short.
Result<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read " + path.string());
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace

Result<MachOInfo> read_macho(std::string_view bytes) {
  MachOInfo info;
  if (bytes.size() >= 8 && (big(bytes, 0, 4) == kFatMagic || big(bytes, 0, 4) == kFatMagic64)) {
    // A universal file: every architecture's slice, in the big-endian table that leads it.
    const bool wide = big(bytes, 0, 4) == kFatMagic64;
    const uint64_t slices = big(bytes, 4, 4);
    const std::size_t entry = wide ? 32 : 20;
    // The slice count comes from the file and may be huge; the check of each entry against the
    // file's size ends the loop early.
    for (uint64_t i = 0; i < slices; ++i) {
      const std::size_t at = 8 + i * entry;
      if (at + entry > bytes.size()) return fail("the universal header runs past the end of the file");
      const uint64_t offset = wide ? big(bytes, at + 8, 8) : big(bytes, at + 8, 4);
      const uint64_t size = wide ? big(bytes, at + 16, 8) : big(bytes, at + 12, 4);
      // Subtracting avoids a sum that could wrap: with 4096 bytes, offset 32 and size 2^64 - 16
      // would add up to 16, but the size is compared with 4064 and refused.
      if (offset > bytes.size() || size > bytes.size() - offset) return fail("a slice lies outside the file");
      if (auto read = read_slice(bytes.substr(offset, size), info); !read) return fail(read.error());
    }
    return info;
  }
  if (auto read = read_slice(bytes, info); !read) return fail(read.error());
  return info;
}

// A missing part counts as 0, so "11" and "11.0" are equal and neither is newer. Numbers decide,
// not text: "10.15" is newer than "10.9" because 15 > 9. Characters other than digits and dots are
// skipped.
bool newer_macos(std::string_view version, std::string_view than) {
  auto next = [](std::string_view& text) {
    unsigned number = 0;
    while (!text.empty() && text.front() != '.') {
      if (text.front() >= '0' && text.front() <= '9')
        number = number * 10 + static_cast<unsigned>(text.front() - '0');
      text.remove_prefix(1);
    }
    if (!text.empty()) text.remove_prefix(1);
    return number;
  };
  while (!version.empty() || !than.empty()) {
    const unsigned a = next(version);
    const unsigned b = next(than);
    if (a != b) return a > b;
  }
  return false;
}

bool system_library(std::string_view path) {
  return path.starts_with("/usr/lib/") || path.starts_with("/System/");
}

std::vector<std::string> bundle_problems(const std::filesystem::path& bundle,
                                         const std::string& claimed_minimum) {
  namespace fs = std::filesystem;
  std::vector<std::string> problems;
  const fs::path macos = bundle / "Contents" / "MacOS";
  const fs::path frameworks = bundle / "Contents" / "Frameworks";
  std::vector<fs::path> files;
  std::error_code ec;
  for (const fs::path& dir : {macos, frameworks}) {
    // A directory that doesn't exist sets `ec` and yields no entries, so a bundle without
    // Frameworks is still checked.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->is_regular_file(ec)) files.push_back(it->path());
    }
  }
  if (files.empty()) return {"no executable below " + macos.string()};

  // Every file is parsed before any library is resolved, because a library in Frameworks is also
  // searched for through the rpaths of the executable.
  std::vector<std::string> executable_rpaths;
  std::vector<std::pair<fs::path, MachOInfo>> read;
  for (const fs::path& file : files) {
    auto bytes = read_file(file);
    if (!bytes) {
      problems.push_back(bytes.error());
      continue;
    }
    auto info = read_macho(*bytes);
    if (!info) {
      // Contents/MacOS may hold a script or the like; a library that is no Mach-O file is a problem.
      if (file.parent_path() == frameworks)
        problems.push_back(fs::relative(file, bundle).string() + ": " + info.error());
      continue;
    }
    if (file.parent_path() == macos) executable_rpaths = info->rpaths;
    read.emplace_back(file, std::move(*info));
  }

  for (const auto& [file, info] : read) {
    const std::string name = fs::relative(file, bundle).string();
    std::vector<std::string> named = info.libraries;
    // Rpaths and the install name face the same test as the libraries. Names that start with "@"
    // pass it, as they are relative to the bundle.
    named.insert(named.end(), info.rpaths.begin(), info.rpaths.end());
    if (!info.install_name.empty()) named.push_back(info.install_name);
    for (const auto& path : named) {
      if (path.starts_with("/") && !system_library(path)) problems.push_back(name + " names " + path);
    }
    // Each library it loads resolves, as dyld resolves it, to a file of the system or of the bundle.
    auto expand = [&](std::string path) {
      // 16 and 12 are the lengths of the two prefixes, so what follows keeps its leading slash.
      // "@loader_path" depends on the file being checked, hence a lambda inside the loop.
      if (path.starts_with("@executable_path")) path = macos.string() + path.substr(16);
      if (path.starts_with("@loader_path")) path = file.parent_path().string() + path.substr(12);
      return path;
    };
    for (const auto& library : info.libraries) {
      if (library.starts_with("/")) continue;  // reported above, or the system's
      bool found = false;
      if (library.starts_with("@rpath/")) {
        std::vector<std::string> search = info.rpaths;
        search.insert(search.end(), executable_rpaths.begin(), executable_rpaths.end());
        // Dropping 6 characters leaves the slash: "@rpath/liba.dylib" with the rpath
        // "@executable_path/../Frameworks" is looked up as Contents/MacOS/../Frameworks/liba.dylib
        // in the bundle.
        for (const auto& rpath : search) found = found || fs::exists(expand(rpath) + library.substr(6), ec);
      } else {
        found = fs::exists(expand(library), ec);
      }
      if (!found) problems.push_back(name + " loads " + library + ", which the bundle lacks");
    }
    // Without a claim, or without a version command in the file, there is nothing to compare and
    // no problem is reported.
    if (!claimed_minimum.empty() && !info.minimum_macos.empty() &&
        newer_macos(info.minimum_macos, claimed_minimum)) {
      problems.push_back(name + " needs macOS " + info.minimum_macos + ", newer than the " + claimed_minimum +
                         " the bundle claims");
    }
  }
  return problems;
}

}  // namespace wispkins::macos
