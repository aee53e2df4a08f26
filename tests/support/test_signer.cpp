/*
 * Derives a signing key pair from a computed seed and signs manifests with it. The signature
 * covers the text that signed_text builds from a manifest, and both the public key and the
 * signature leave as hex.
 */
#include "support/test_signer.h"

#include <sodium.h>

#include <cstdlib>

#include "base/hex.h"

namespace wispkins {

TestSigner::TestSigner(uint8_t variant)
    : public_key_(crypto_sign_PUBLICKEYBYTES), secret_key_(crypto_sign_SECRETKEYBYTES) {
  if (sodium_init() < 0) std::abort();
  uint8_t seed[crypto_sign_SEEDBYTES];
  // Variant 0 gives the bytes 1, 8, 15 and so on, cut to 8 bits; variant 1 gives 2, 9, 16.
  for (size_t i = 0; i < sizeof seed; ++i) seed[i] = static_cast<uint8_t>(i * 7 + 1 + variant);
  crypto_sign_seed_keypair(public_key_.data(), secret_key_.data(), seed);
}

std::string TestSigner::public_hex() const {
  return hex_encode(public_key_);
}

std::string TestSigner::signature(const Manifest& manifest) const {
  const std::string text = signed_text(manifest);
  uint8_t sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                       secret_key_.data());
  return hex_encode(sig);
}

const TestSigner& test_signer() {
  static const TestSigner signer;
  return signer;
}

}  // namespace wispkins
