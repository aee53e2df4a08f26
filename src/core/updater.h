#pragma once
// Manifest records, hexadecimal decoding, the signed text, the signature check and shell-version comparison.
#include <cstdint>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"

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
