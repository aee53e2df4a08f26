#pragma once
// A content publisher for tests: an Ed25519 key pair from a fixed seed, so every run signs alike.
#include <cstdint>
#include <string>
#include <vector>

#include "core/content/manifest.h"

namespace wispkins {

class TestSigner {
 public:
  // Different variants are different publishers.
  explicit TestSigner(uint8_t variant = 0);
  // The key the shell is given, 64 hex digits.
  std::string public_hex() const;
  // The `sig` a publisher attaches to the manifest as it stands.
  std::string signature(const Manifest& manifest) const;
  void sign(Manifest& manifest) const { manifest.sig = signature(manifest); }

 private:
  std::vector<uint8_t> public_key_;
  std::vector<uint8_t> secret_key_;
};

// The one publisher most tests share.
const TestSigner& test_signer();

}  // namespace wispkins
