#include "core/content/store.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <limits>
#include <system_error>

#include "base/hex.h"
#include "base/json_readers.h"
#include "core/content/manifest.h"

namespace wispkins {
namespace {

namespace fs = std::filesystem;

constexpr const char* kStateFile = "current.json";
constexpr const char* kHighestFile = "highest-accepted";

std::string errno_text(int err) {
  return std::error_code(err, std::generic_category()).message();
}

}  // namespace

namespace {

// The file at a NUL-terminated path. A regular file of known size takes one read into a buffer of that size;
// once that many bytes are in, it is whole as of the fstat, and a read that comes back short (an error after
// part of the data, a file system that returns pieces) just means reading on. The spare byte tells a file
// that grew since the fstat, which is read on too. Files without a size (a pipe, a /proc file) are read until
// the end. A directory fails at the first read, as it should.
std::optional<std::string> read_whole(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  size_t expected = 0;  // 0: read until the end
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    expected = static_cast<size_t>(info.st_size);
  }
  size_t capacity = expected > 0 ? expected + 1 : 4096;
  std::string bytes;
  size_t size = 0;
  bool failed = false;
  bool done = false;
  while (!failed && !done) {
    // No zero fill: every byte kept was written by read.
    bytes.resize_and_overwrite(capacity, [&](char* data, size_t room) {
      while (size < room) {
        const ssize_t n = ::read(fd, data + size, room - size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed = true;
        if (n == 0) done = true;
        if (n <= 0) break;
        size += static_cast<size_t>(n);
        if (size == expected) {
          done = true;
          break;
        }
      }
      return size;
    });
    capacity *= 2;
  }
  ::close(fd);
  if (failed) return std::nullopt;
  return bytes;
}

// dir / name as text, with the meaning fs::path's operator/ has on this system, without building path
// objects: an absolute name replaces dir, and no separator is doubled.
std::string join(std::string_view dir, std::string_view name) {
  if (dir.empty() || name.starts_with('/')) return std::string(name);
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out = dir;
  if (out.back() != '/') out += '/';
  out += name;
  return out;
}

}  // namespace

std::optional<std::string> read_file_bytes(const fs::path& path) {
  return read_whole(path.c_str());
}
std::optional<std::string> read_file_bytes(const char* path) {
  return read_whole(path);
}

namespace {

// Writes all of bytes to fd and closes it; the error is the system's text.
Status write_and_close(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return fail(errno_text(error));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd) != 0) return fail(errno_text(errno));
  return {};
}

}  // namespace

Status write_file_bytes(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(errno_text(errno));
  return write_and_close(fd, bytes);
}

Result<int> create_fresh_file(const fs::path& path) {
  // A leftover of an interrupted write goes first (a link is removed, never followed); whatever appears
  // under the name after that makes the open fail instead of being written through.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(errno_text(errno));
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(errno_text(errno));
  return fd;
}

Status replace_file(const fs::path& path, std::string_view bytes) {
  fs::path temp = path;
  temp += ".tmp";
  auto fd = create_fresh_file(temp);
  if (!fd) return fail(fd.error());
  if (auto written = write_and_close(*fd, bytes); !written) return written;
  std::error_code ec;
  fs::rename(temp, path, ec);
  if (ec) return fail(ec.message());
  return {};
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

namespace {

// Creates dir with its missing parents, each readable by the user alone. The C++ libraries disagree on how a
// file in the way is reported ("File exists" from libc++, "Not a directory" from libstdc++); this says what
// the system says of the path, the same on every platform.
std::error_code make_directories(const std::string& dir) {
  for (size_t end = dir.find('/', 1);; end = dir.find('/', end + 1)) {
    const std::string prefix = dir.substr(0, end);
    if (!prefix.empty() && ::mkdir(prefix.c_str(), 0700) != 0) {
      const int error = errno;
      struct stat info {};
      if (error != EEXIST) return std::error_code(error, std::generic_category());
      if (::stat(prefix.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return std::make_error_code(std::errc::not_a_directory);
      }
    }
    if (end == std::string::npos) return {};
  }
}

// content_root as text; the URL scheme's per-request path builds no path objects.
Result<std::string> content_root_text(Host& host) {
  auto data = host.data_dir();
  if (!data) return fail(data.error());
  std::string root = join(data->native(), "content");
  // Every call makes sure of "cache". One stat settles the usual case where it is there; anything else takes
  // the full create, which makes what is missing or gives the error text.
  const std::string cache = join(root, "cache");
  struct stat info {};
  if (::stat(cache.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return root;
  if (std::error_code ec = make_directories(cache)) return fail(ec.message());
  return root;
}

}  // namespace

Status make_private_directories(const fs::path& dir) {
  if (std::error_code ec = make_directories(dir.native())) return fail(ec.message());
  return {};
}

void protect_store(const fs::path& root) {
  // Stores made before these were private keep what they had; the two directories above everything else
  // (WebKit's storage and cookies included) are enough to keep other users out.
  for (const fs::path& dir : {root.parent_path(), root}) {
    struct stat info {};
    if (::stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) continue;
    if ((info.st_mode & 077) != 0) (void)::chmod(dir.c_str(), info.st_mode & 0700);
  }
}

Result<fs::path> content_root(Host& host) {
  auto root = content_root_text(host);
  if (!root) return fail(root.error());
  return fs::path(std::move(*root));
}

namespace {

// The state file as the writer produces it (any member order or white space, members among the five, values
// of plain printable ASCII): read without building a JSON tree, since the URL scheme reads it per request.
// Nothing means "not of that simple form"; the full strict reader decides about those.
class SimpleStateReader {
 public:
  explicit SimpleStateReader(std::string_view text) : text_(text) {}

  std::optional<Pointer> read() {
    Pointer state;
    unsigned seen = 0;
    skip_space();
    if (!take('{')) return std::nullopt;
    skip_space();
    if (!take('}')) {
      do {
        skip_space();
        std::string_view key;
        if (!plain_string(key)) return std::nullopt;
        skip_space();
        if (!take(':')) return std::nullopt;
        skip_space();
        const unsigned bit = member_bit(key);
        // An unknown or repeated member is left to the full reader.
        if (bit == 0 || (seen & bit) != 0) return std::nullopt;
        seen |= bit;
        if (!value(key, state)) return std::nullopt;
        skip_space();
      } while (take(','));
      if (!take('}')) return std::nullopt;
    }
    skip_space();
    if (pos_ != text_.size()) return std::nullopt;
    return state;
  }

 private:
  static unsigned member_bit(std::string_view key) {
    if (key == "active") return 1;
    if (key == "previous") return 2;
    if (key == "staged") return 4;
    if (key == "pending_revert") return 8;
    if (key == "quarantine") return 16;
    return 0;
  }

  bool value(std::string_view key, Pointer& state) {
    std::string_view text;
    if (key == "pending_revert") {
      if (literal("true")) {
        state.pending_revert = true;
        return true;
      }
      return literal("false");
    }
    if (key == "quarantine") {
      if (!take('[')) return false;
      skip_space();
      if (take(']')) return true;
      do {
        skip_space();
        if (!plain_string(text)) return false;
        state.quarantine.emplace_back(text);
        skip_space();
      } while (take(','));
      return take(']');
    }
    if (!plain_string(text)) return false;
    (key == "active" ? state.active : key == "previous" ? state.previous : state.staged) = text;
    return true;
  }

  // A string without escapes whose bytes are printable ASCII; everything else is left to the full reader.
  bool plain_string(std::string_view& out) {
    if (!take('"')) return false;
    const size_t start = pos_;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '"') {
        out = text_.substr(start, pos_ - start);
        ++pos_;
        return true;
      }
      if (c < 0x20 || c > 0x7e || c == '\\') return false;
      ++pos_;
    }
    return false;
  }

  bool literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }
  bool take(char c) {
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  void skip_space() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }

  std::string_view text_;
  size_t pos_ = 0;
};

Pointer parse_content_state(std::string_view text) {
  auto value = parse_strict(text);
  if (!value || !value->is_object()) return {};
  const json& object = *value;

  Pointer state;
  if (!take_string(object, "active", state.active)) return {};
  if (!take_string(object, "previous", state.previous)) return {};
  if (!take_string(object, "staged", state.staged)) return {};
  if (auto it = object.find("pending_revert"); it != object.end()) {
    if (!it->is_boolean()) return {};
    state.pending_revert = it->get<bool>();
  }
  if (auto it = object.find("quarantine"); it != object.end()) {
    if (!it->is_array()) return {};
    for (const json& name : *it) {
      if (!name.is_string()) return {};
      state.quarantine.push_back(name.get<std::string>());
    }
  }
  return state;
}

}  // namespace

std::optional<Pointer> read_pointer_simple(std::string_view text) {
  return SimpleStateReader(text).read();
}
Pointer read_pointer_strict(std::string_view text) {
  return parse_content_state(text);
}

namespace {

Pointer read_content_state_file(std::string_view root) {
  auto text = read_whole(join(root, kStateFile).c_str());
  if (!text) return {};
  if (auto simple = SimpleStateReader(*text).read()) return std::move(*simple);
  return parse_content_state(*text);
}

}  // namespace

Pointer read_pointer(const fs::path& root) {
  return read_content_state_file(root.native());
}

std::string content_state_text(const Pointer& state) {
  json out;
  out["active"] = state.active;
  out["previous"] = state.previous;
  out["staged"] = state.staged;
  out["pending_revert"] = state.pending_revert;
  out["quarantine"] = json::array();
  for (const auto& name : state.quarantine) out["quarantine"].push_back(name);
  // Names are "v" and digits; replacing a stray invalid byte beats throwing out of a writer.
  return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

Status write_pointer(const fs::path& root, const Pointer& state) {
  // Written to "current.json.tmp" first, then renamed over the state file.
  return replace_file(root / kStateFile, content_state_text(state));
}

uint64_t highest_accepted(const fs::path& root) {
  uint64_t highest = 0;
  if (auto text = read_whole(join(root.native(), kHighestFile).c_str())) highest = decimal_or_zero(*text);
  // The file may be missing or unreadable: every version the store still knows was accepted once, so the
  // answer is never lower than the highest of those.
  const Pointer state = read_pointer(root);
  for (const std::string* name : {&state.active, &state.previous, &state.staged}) {
    highest = std::max(highest, version_number(*name));
  }
  for (const std::string& name : state.quarantine) highest = std::max(highest, version_number(name));
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() > 1 && name.front() == 'v' &&
        std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      highest = std::max(highest, version_number(name));
    }
  }
  return highest;
}

Status record_accepted(const fs::path& root, uint64_t version) {
  const uint64_t highest = std::max(highest_accepted(root), version);
  return replace_file(root / kHighestFile, std::to_string(highest));
}

std::optional<std::string> active_dir_text(Host& host) {
  auto root = content_root_text(host);
  if (!root) return std::nullopt;
  Pointer state = read_content_state_file(*root);
  if (state.active.empty()) return std::nullopt;
  return join(*root, state.active);
}

std::optional<fs::path> active_dir(Host& host) {
  auto dir = active_dir_text(host);
  if (!dir) return std::nullopt;
  return fs::path(std::move(*dir));
}

uint64_t version_number(std::string_view name) {
  if (name.empty() || name.front() != 'v') return 0;
  return decimal_or_zero(name.substr(1));
}

namespace {

// Fetched once: naming the digest at every start would look it up among the providers each time.
const EVP_MD* openssl_sha256() {
  static EVP_MD* method = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return method;
}

}  // namespace

// OpenSSL's digest uses the processor's SHA instructions where it has them, several times faster than
// libsodium's portable one; libsodium remains for a library that cannot set the digest up.
struct Sha256::State {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  bool portable = false;
  bool broken = false;
  crypto_hash_sha256_state portable_state{};

  State() { start(); }
  ~State() { EVP_MD_CTX_free(context); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  void start() {
    broken = false;
    portable = context == nullptr || openssl_sha256() == nullptr ||
               EVP_DigestInit_ex(context, openssl_sha256(), nullptr) != 1;
    if (portable) crypto_hash_sha256_init(&portable_state);
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
  if (state_->portable) {
    crypto_hash_sha256_update(&state_->portable_state, reinterpret_cast<const unsigned char*>(bytes.data()),
                              bytes.size());
  } else if (EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()) != 1) {
    state_->broken = true;
  }
}

std::string Sha256::hex() {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  bool ok = !state_->broken;
  if (state_->portable) {
    crypto_hash_sha256_final(&state_->portable_state, digest.data());
  } else {
    unsigned int length = 0;
    ok = ok && EVP_DigestFinal_ex(state_->context, digest.data(), &length) == 1 && length == digest.size();
  }
  state_->start();
  // A digest that lost bytes matches no real one: empty, so a comparison fails rather than pass the bytes.
  if (!ok) return {};
  return hex_encode(digest);
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 digest;
  digest.update(bytes);
  return digest.hex();
}

std::unique_lock<std::mutex> lock_content_state() {
  static std::mutex mutex;
  return std::unique_lock<std::mutex>(mutex);
}

}  // namespace wispkins
