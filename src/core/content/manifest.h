#pragma once
// Manifest records, the signed text, the signature check and shell-version comparison.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/hex.h"
#include "base/json_readers.h"
#include "base/result.h"

namespace wispkins {

struct FileEntry {
  std::string path;
  std::string sha256;
  uint64_t size = 0;
  bool operator==(const FileEntry&) const = default;
};

struct Manifest {
  uint64_t content_version = 0;
  std::string min_shell;
  std::string channel;
  std::string base_url;
  std::vector<FileEntry> files;
  std::string sig;
  bool operator==(const Manifest&) const = default;
};

// Reads a manifest value (from parse_strict or parse_lenient); any violation is an error text.
Result<Manifest> read_manifest(const json& value);

}  // namespace wispkins

namespace wispkins {

// The stored one-line form of "manifest.json".
std::string manifest_text(const Manifest& manifest);
std::string signed_text(const Manifest& manifest);
// Checks the signature with the given publisher key (64 hex digits); the six messages in order.
Status verify_manifest(const Manifest& manifest, std::string_view publisher_key_hex);
bool shell_satisfies(std::string_view shell_version, std::string_view min_shell);
// Digits only with one leading "+" tolerated; anything else, or a value past 64 bits, counts as 0.
uint64_t decimal_or_zero(std::string_view text);
// Refuses file entries that could leave the version directory or the cache when used as names: an absolute
// path, an empty or ".." segment, a backslash, NUL, tab or line feed in `path`, or a `sha256` that is not 64
// hex digits; also a line feed in `minShell`, `channel` or `baseUrl`, which would make the signed text
// ambiguous. Run after verify_manifest and before anything is fetched or written.
Status check_manifest_files(const Manifest& manifest);

}  // namespace wispkins
