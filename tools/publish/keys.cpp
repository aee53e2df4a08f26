/*
 * Creates, loads and uses an Ed25519 signing key kept in a file as hexadecimal text. Both
 * generating and reading end in the same derivation from a 32-byte seed, so the public key is
 * recomputed rather than taken from the file. New key files are written in full under a temporary
 * name and then moved into place. Buffers that held the seed or secret are wiped once they have
 * served, and errors travel back as result values carrying a message.
 */
#include "keys.h"

#include <fcntl.h>
#include <sodium.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "base/hex.h"

namespace wispkins::publish {
namespace {

std::string os_error(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

// Holds a secret text and wipes it when it goes out of scope.
struct WipedText {
  std::string text;
  ~WipedText() { sodium_memzero(text.data(), text.size()); }
};

// A single write may accept only part of the data, so the loop drops what was taken and retries:
// if 40 of 65 bytes go out, the next call gets the remaining 25. An interrupted call is repeated
// with nothing dropped.
Status write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    data.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

// Moves `from` to `to` without ever replacing an existing `to`.
int rename_no_replace(const char* from, const char* to) {
#if defined(__APPLE__)
  if (::renamex_np(from, to, RENAME_EXCL) == 0) return 0;
  // Only a lack of support falls through to the link fallback. Other errors, including an existing
  // target, return with errno intact for the caller to report.
  if (errno != ENOTSUP) return -1;
#else
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
#endif
  // File systems without the no-replace rename still offer link, which fails on an existing name.
  if (::link(from, to) != 0) return -1;
  ::unlink(from);
  return 0;
}

}  // namespace

// Moving an array copies its bytes, so the source must be wiped explicitly or the secret would
// exist twice. The source keeps its public half but can no longer sign.
SecretKey::SecretKey(SecretKey&& other) noexcept : secret_(other.secret_), public_(other.public_) {
  sodium_memzero(other.secret_.data(), other.secret_.size());
}

SecretKey::~SecretKey() {
  sodium_memzero(secret_.data(), secret_.size());
}

// The seed must point to at least 32 readable bytes.
SecretKey SecretKey::from_seed(const uint8_t* seed) {
  SecretKey key;
  crypto_sign_seed_keypair(key.public_.data(), key.secret_.data(), seed);
  return key;
}

std::string SecretKey::public_hex() const {
  return hex_encode(public_);
}

std::string SecretKey::sign_hex(std::string_view message) const {
  std::array<uint8_t, crypto_sign_BYTES> signature{};
  crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), secret_.data());
  return hex_encode(signature);
}

Result<std::string> generate_key_file(const std::filesystem::path& file, bool force) {
  const std::string target = file.string();
  if (target.empty()) return fail("key file name is empty");
  // This early check gives a clear answer before any key is made. Since lstat does not follow
  // links, even a dangling symbolic link counts as existing. The later no-replace move covers a
  // file that appears in between.
  if (!force) {
    struct stat existing {};
    if (::lstat(target.c_str(), &existing) == 0)
      return fail(target + " already exists (use --force to replace it)");
  }

  std::array<uint8_t, crypto_sign_SEEDBYTES> seed{};
  randombytes_buf(seed.data(), seed.size());
  SecretKey key = SecretKey::from_seed(seed.data());
  WipedText line{hex_encode(seed) + "\n"};
  sodium_memzero(seed.data(), seed.size());

  // The key is written to a private sibling first, so the final name only ever holds a complete key.
  std::filesystem::path dir = file.parent_path();
  // Staying in the target's directory keeps the rename within one file system. For keys/a.key the
  // pattern is keys/.a.key.XXXXXX.
  std::string pattern = (dir / ("." + file.filename().string() + ".XXXXXX")).string();
  // mkstemp fills in the X characters in place, so it needs a writable, null-terminated buffer.
  std::vector<char> temp(pattern.begin(), pattern.end());
  temp.push_back('\0');
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return fail(os_error("cannot create a file next to " + target, errno));
  const std::string temp_name = temp.data();
  // For failures while the descriptor is still open. Callers build the message first, so errno is
  // read before close and unlink can change it.
  auto abandon = [&](const std::string& message) {
    ::close(fd);
    ::unlink(temp_name.c_str());
    return fail(message);
  };
  if (::fchmod(fd, 0600) != 0) return abandon(os_error("cannot restrict " + temp_name, errno));
  if (auto written = write_all(fd, line.text); !written)
    return abandon("cannot write " + temp_name + ": " + written.error());
  // Flushing before the rename keeps the final name from pointing at data that has not reached the
  // disk.
  if (::fsync(fd) != 0) return abandon(os_error("cannot write " + temp_name, errno));
  // A failed close must not go through abandon, which would close the descriptor again.
  if (::close(fd) != 0) {
    int error = errno;
    ::unlink(temp_name.c_str());
    return fail(os_error("cannot write " + temp_name, error));
  }
  int moved = force ? ::rename(temp_name.c_str(), target.c_str())
                    : rename_no_replace(temp_name.c_str(), target.c_str());
  if (moved != 0) {
    int error = errno;
    ::unlink(temp_name.c_str());
    if (error == EEXIST) return fail(target + " already exists (use --force to replace it)");
    return fail(os_error("cannot create " + target, error));
  }
  return key.public_hex();
}

Result<SecretKey> read_key_file(const std::filesystem::path& file) {
  const std::string name = file.string();
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(os_error("cannot read key file " + name, errno));
  WipedText text;
  {
    std::ostringstream buffer;
    buffer << in.rdbuf();
    text.text = buffer.str();
  }
  if (in.bad()) return fail("cannot read key file " + name);
  while (!text.text.empty() && (text.text.back() == '\n' || text.text.back() == '\r')) text.text.pop_back();

  std::array<uint8_t, crypto_sign_SECRETKEYBYTES> bytes{};
  size_t decoded = 0;
  const char* end = nullptr;
  // Given an end pointer, the decoder stops quietly at the first non-hexadecimal character, so the
  // end must be compared to reject trailing text.
  bool hex_ok = sodium_hex2bin(bytes.data(), bytes.size(), text.text.data(), text.text.size(), nullptr,
                               &decoded, &end) == 0 &&
                end == text.text.data() + text.text.size();
  // 64 digits decode to 32 bytes and 128 to 64; an empty file gives 0 and is refused here.
  if (!hex_ok || (decoded != crypto_sign_SEEDBYTES && decoded != crypto_sign_SECRETKEYBYTES)) {
    sodium_memzero(bytes.data(), bytes.size());
    return fail("key file " + name +
                " does not hold an Ed25519 secret key (one line of 64 hexadecimal digits)");
  }
  // Both forms start with the seed, so the first 32 bytes are enough to rebuild the pair.
  SecretKey key = SecretKey::from_seed(bytes.data());
  // The long form repeats the public key; a mismatch means the file was damaged or pieced together.
  bool consistent =
      decoded == crypto_sign_SEEDBYTES ||
      sodium_memcmp(bytes.data() + 32, key.secret().data() + 32, crypto_sign_PUBLICKEYBYTES) == 0;
  sodium_memzero(bytes.data(), bytes.size());
  if (!consistent) return fail("key file " + name + " is damaged: its public half does not match its seed");
  return key;
}

}  // namespace wispkins::publish
