#pragma once
// The publisher's Ed25519 key file: one line holding the 32-byte seed as 64 hexadecimal digits.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace wispkins::publish {

class SecretKey {
 public:
  SecretKey() = default;
  SecretKey(const SecretKey&) = delete;
  SecretKey& operator=(const SecretKey&) = delete;
  SecretKey(SecretKey&& other) noexcept;
  SecretKey& operator=(SecretKey&&) = delete;
  ~SecretKey();

  // Derives the key pair from a 32-byte seed.
  static SecretKey from_seed(const uint8_t* seed);

  std::string public_hex() const;
  // Detached Ed25519 signature of the bytes, as 128 lower-case hexadecimal digits.
  std::string sign_hex(std::string_view message) const;
  const std::array<uint8_t, 64>& secret() const { return secret_; }

 private:
  std::array<uint8_t, 64> secret_{};  // libsodium layout: seed followed by the public key
  std::array<uint8_t, 32> public_{};
};

// Creates KEYFILE with mode 0600 in one step; an existing file is replaced only when `force` is set.
// Returns the public key as 64 lower-case hexadecimal digits.
Result<std::string> generate_key_file(const std::filesystem::path& file, bool force);

// Reads a key file: the 64-digit seed, or the 128-digit libsodium secret key (seed then public key).
Result<SecretKey> read_key_file(const std::filesystem::path& file);

}  // namespace wispkins::publish
