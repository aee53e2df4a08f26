#include "core/content/store.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <charconv>
#include <limits>
#include <system_error>

#include <sodium.h>

#include "core/json.h"

namespace wispkins {
namespace {

namespace fs = std::filesystem;

constexpr const char* kStateFile = "current.json";
constexpr const char* kStateTemp = "current.json.tmp";

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

}  // namespace

// stdio rather than streams: reading a directory must be a plain failure, not an exception.
std::optional<std::string> read_file_bytes(const fs::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  std::string bytes;
  std::array<char, 4096> buffer{};
  size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) bytes.append(buffer.data(), n);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return std::nullopt;
  return bytes;
}

namespace {

// One field of the state record; false when the member is present with another type.
bool take_string(const json& object, const char* key, std::string& out) {
  auto it = object.find(key);
  if (it == object.end()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace

Result<fs::path> content_root(Host& host) {
  auto data = host.data_dir();
  if (!data) return fail(data.error());
  fs::path root = *data / "content";
  std::error_code ec;
  fs::create_directories(root / "cache", ec);
  if (ec) return fail(ec.message());
  return root;
}

Pointer read_pointer(const fs::path& root) {
  auto text = read_file_bytes(root / kStateFile);
  if (!text) return {};
  auto value = parse_strict(*text);
  if (!value || !value->is_object()) return {};
  const json& object = *value;

  Pointer pointer;
  if (!take_string(object, "active", pointer.active)) return {};
  if (!take_string(object, "previous", pointer.previous)) return {};
  if (!take_string(object, "staged", pointer.staged)) return {};
  if (auto it = object.find("pending_revert"); it != object.end()) {
    if (!it->is_boolean()) return {};
    pointer.pending_revert = it->get<bool>();
  }
  if (auto it = object.find("quarantine"); it != object.end()) {
    if (!it->is_array()) return {};
    for (const json& name : *it) {
      if (!name.is_string()) return {};
      pointer.quarantine.push_back(name.get<std::string>());
    }
  }
  return pointer;
}

std::string pointer_text(const Pointer& pointer) {
  nlohmann::ordered_json out;
  out["active"] = pointer.active;
  out["previous"] = pointer.previous;
  out["staged"] = pointer.staged;
  out["pending_revert"] = pointer.pending_revert;
  out["quarantine"] = nlohmann::ordered_json::array();
  for (const auto& name : pointer.quarantine) out["quarantine"].push_back(name);
  // Names are "v" and digits; replacing a stray invalid byte beats throwing out of a writer.
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Status write_pointer(const fs::path& root, const Pointer& pointer) {
  const std::string text = pointer_text(pointer);
  const fs::path temp = root / kStateTemp;
  {
    std::FILE* file = std::fopen(temp.c_str(), "wb");
    if (file == nullptr) return fail(errno_text(errno));
    const size_t written = std::fwrite(text.data(), 1, text.size(), file);
    const int write_err = written == text.size() ? 0 : errno;
    const int close_rc = std::fclose(file);
    if (written != text.size()) return fail(errno_text(write_err != 0 ? write_err : EIO));
    if (close_rc != 0) return fail(errno_text(errno));
  }
  std::error_code ec;
  fs::rename(temp, root / kStateFile, ec);
  if (ec) return fail(ec.message());
  return {};
}

std::optional<fs::path> active_dir(Host& host) {
  auto root = content_root(host);
  if (!root) return std::nullopt;
  Pointer pointer = read_pointer(*root);
  if (pointer.active.empty()) return std::nullopt;
  return *root / pointer.active;
}

uint64_t version_number(std::string_view name) {
  if (name.empty() || name.front() != 'v') return 0;
  name.remove_prefix(1);
  if (!name.empty() && name.front() == '+') name.remove_prefix(1);
  if (name.empty()) return 0;
  for (char c : name) {
    if (c < '0' || c > '9') return 0;
  }
  uint64_t value = 0;
  auto [end, err] = std::from_chars(name.data(), name.data() + name.size(), value);
  if (err != std::errc() || end != name.data() + name.size()) return 0;
  return value;
}

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(digest.size() * 2);
  for (unsigned char b : digest) {
    hex.push_back(kDigits[b >> 4]);
    hex.push_back(kDigits[b & 0x0f]);
  }
  return hex;
}

std::unique_lock<std::mutex> lock_pointer_updates() {
  static std::mutex mutex;
  return std::unique_lock<std::mutex>(mutex);
}

}  // namespace wispkins
