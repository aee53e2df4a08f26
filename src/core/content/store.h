#pragma once
// The content store below the per-user data directory and its state file "current.json".
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace wispkins {

// The content state record kept in "current.json": which version is active, which was, which is staged.
struct Pointer {
  std::string active;
  std::string previous;
  std::string staged;
  bool pending_revert = false;
  std::vector<std::string> quarantine;
  bool operator==(const Pointer&) const = default;
};

// The content root; creates "cache" below it (with parents) on every call.
Result<std::filesystem::path> content_root(Host& host);
// Reads "current.json"; every failure gives the all-default record.
Pointer read_pointer(const std::filesystem::path& root);
// The two readers behind read_pointer, for tests: a quick one that only takes the form the shell writes
// (nothing for any other text) and the full strict one that decides about everything else.
std::optional<Pointer> read_pointer_simple(std::string_view text);
Pointer read_pointer_strict(std::string_view text);
// The exact one-line written form.
std::string content_state_text(const Pointer& state);
// Writes "current.json.tmp" and renames it over "current.json".
Status write_pointer(const std::filesystem::path& root, const Pointer& state);
std::optional<std::filesystem::path> active_dir(Host& host);
// active_dir as plain text, for the URL scheme, which asks on every request.
std::optional<std::string> active_dir_text(Host& host);
uint64_t version_number(std::string_view name);
std::string sha256_hex(std::string_view bytes);

// SHA-256 over bytes given in pieces, e.g. a body while it arrives; hex() gives what sha256_hex gives for all
// the pieces joined.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view bytes);
  // The digest of everything given since construction or the previous hex(); starts over afterwards.
  std::string hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};
// The whole file; nothing when it cannot be read for any reason (missing, a directory, no permission).
std::optional<std::string> read_file_bytes(const std::filesystem::path& path);
std::optional<std::string> read_file_bytes(const char* path);
// Creates or truncates the file (readable by the user alone; a link in its place is not followed) and writes
// all of it; the error is the system's text.
Status write_file_bytes(const std::filesystem::path& path, std::string_view bytes);
// Opens path as a new file readable by the user alone, after removing what had that name; refuses a link or
// file that appears there meanwhile. Answers the descriptor, or the system's text.
Result<int> create_fresh_file(const std::filesystem::path& path);
// Writes path + ".tmp" as a fresh file and renames it over path, so readers see the old or the new whole
// file.
Status replace_file(const std::filesystem::path& path, std::string_view bytes);
// Creates dir and its missing parents, readable by the user alone.
Status make_private_directories(const std::filesystem::path& dir);
// Makes the content root and the data directory above it private to the user where they are not yet.
void protect_store(const std::filesystem::path& root);

// The highest content version ever accepted into the store: the one recorded in "highest-accepted" beside
// the state file, and never lower than any version the state file names or a version directory holds.
uint64_t highest_accepted(const std::filesystem::path& root);
// Records version as accepted when it is higher than highest_accepted.
Status record_accepted(const std::filesystem::path& root, uint64_t version);

// Serialises read-modify-write cycles of "current.json" within the process: a download finishing while the
// page activates or confirms must not have its `staged` overwritten by a stale record. Hold it from
// read_pointer to write_pointer (and across the directory moves that must agree with the record), never
// across a host call.
[[nodiscard]] std::unique_lock<std::mutex> lock_content_state();

}  // namespace wispkins
