#pragma once
// A content directory turned into a signed manifest, and the checks on what goes into one.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/content/manifest.h"
#include "keys.h"

namespace wispkins::publish {

// Why the shell could not serve a file at this relative path, or success. Served names keep to the
// characters that reach the shell unchanged in a URL path.
Status check_content_path(std::string_view path);

// Every regular file below `dir`: relative "/"-separated paths in byte order. Symlinks, special files and
// names the shell could not serve are refused with a message naming the path.
struct SourceFile {
  std::string path;
  std::filesystem::path source;
};
// With `skip_leftovers`, editors' swap, backup and lock files are left out (see is_editor_leftover).
Result<std::vector<SourceFile>> list_content(const std::filesystem::path& dir, bool skip_leftovers = false);

// What editors leave next to a file while it is open or after saving: vim's ".x.swp" (".swo", ".swx") and its
// write test "4913", emacs' "#x#" and ".#x", "x~" backups, and macOS's ".DS_Store".
bool is_editor_leftover(std::string_view file_name);

// What an asset may cost before the publisher warns: bytes every user downloads and the store keeps, and the
// pixels an image decodes to (4 bytes each, held in the web process's memory while any window shows it).
inline constexpr uint64_t kFileBudgetBytes = 1024 * 1024;
inline constexpr uint64_t kImageBudgetPixels = 2048 * 2048;

// Width and height of a PNG, GIF, JPEG or WebP image from its first bytes; nothing for other files.
struct ImageSize {
  uint32_t width = 0;
  uint32_t height = 0;
};
std::optional<ImageSize> image_size(std::string_view bytes);

// One line per file over a budget, naming the file, what it costs and the budget.
std::vector<std::string> budget_warnings(const std::vector<SourceFile>& files);

// The signed fields of a manifest other than its files.
struct ManifestFields {
  uint64_t content_version = 0;
  std::string min_shell;
  std::string channel;
  std::string base_url;
};

// Checks for the command-line values; the error text is a usage error.
Status check_fields(const ManifestFields& fields);
Status check_channel_name(std::string_view channel);

// Reads every file once, hands its bytes to `each` (for copying) and returns the signed manifest of exactly
// the bytes read. The signature is checked with the shell's own verification before it is returned.
using FileVisitor =
    std::function<Status(size_t index, size_t count, const FileEntry& entry, const std::string& bytes)>;
Result<Manifest> sign_content(const std::vector<SourceFile>& files, const ManifestFields& fields,
                              const SecretKey& key, const FileVisitor& each);

Result<std::string> read_whole_file(const std::filesystem::path& file);
// Writes `bytes` to `file` through a ".tmp" sibling and a rename, so readers see the old or the new file.
Status replace_file(const std::filesystem::path& file, std::string_view bytes);

}  // namespace wispkins::publish
