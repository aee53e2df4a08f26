// Hexadecimal decoding and the signature check's messages. hex_decode must agree with a plain decoder;
// verify_manifest must give the first applicable message for any key and signature text, and accept exactly
// the signatures the signing library itself accepts over the signed text.
#include <sodium.h>

#include <cstring>

#include "core/content/manifest.h"
#include "fuzz_input.h"

namespace {

using wispkins::fuzz::Input;

// The reference that hex_decode is compared with. It takes the text two characters at a time and
// gives up on an odd length or on the first character that is no hex digit. Empty text gives an
// empty vector rather than nothing, and hex_decode must agree on that too.
std::optional<std::vector<uint8_t>> plain_decode(const std::string& text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  for (size_t i = 0; i < text.size(); i += 2) {
    unsigned value = 0;
    for (char c : {text[i], text[i + 1]}) {
      const char* digits = "0123456789abcdef";
      const char lower = (c >= 'A' && c <= 'F') ? static_cast<char>(c + 32) : c;
      // strchr also finds the terminator of digits, so without the test for NUL a NUL in the text
      // would count as a digit of value 16.
      const char* at = lower == '\0' ? nullptr : std::strchr(digits, lower);
      if (at == nullptr) return std::nullopt;
      value = value * 16 + static_cast<unsigned>(at - digits);
    }
    out.push_back(static_cast<uint8_t>(value));
  }
  return out;
}

std::string to_hex(const unsigned char* bytes, size_t size) {
  // sodium_bin2hex writes a closing NUL and needs room for it, so 32 bytes take 65 characters
  // here; pop_back then drops the NUL.
  std::string out(size * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), bytes, size);
  out.pop_back();
  return out;
}

struct Keys {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
};

const Keys& keys() {
  static const Keys k = [] {
    Keys out{};
    // libsodium has to be initialised before the key pair is made. The seed is fixed, so a saved
    // input meets the same keys on every run.
    if (sodium_init() < 0) std::abort();
    unsigned char seed[crypto_sign_SEEDBYTES] = {1, 2, 3};
    crypto_sign_seed_keypair(out.pk, out.sk, seed);
    return out;
  }();
  return k;
}

// Gives back good or a variant of it. Three of the eight choices fall to the default and keep it;
// once the input has run out, the choice is 0 and the text is empty.
std::string text_of(Input& in, const std::string& good) {
  switch (in.below(8)) {
    case 0:
      return in.bytes(140);
    case 1:
      return good.substr(0, good.size() - 1);
    case 2:
      // Still valid hex but one byte short, so it reaches the length messages.
      return good.substr(0, good.size() - 2);
    case 3: {
      std::string bad = good;
      if (!bad.empty()) bad[in.below(bad.size())] = in.pick<char>({'g', 'G', ' ', '\0', 'F', '0', 'e'});
      return bad;
    }
    case 4:
      return good + in.pick<std::string>({"", "00", "0"});
    default:
      return good;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  wispkins::Manifest m;
  m.content_version = in.below(4);
  m.base_url = in.bytes(8);
  m.files.push_back({in.bytes(8), std::string(64, 'a'), in.below(100)});

  const std::string text = wispkins::signed_text(m);
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                       keys().sk);
  const std::string key_text =
      in.below(4) == 0 ? in.bytes(70) : text_of(in, to_hex(keys().pk, sizeof keys().pk));
  m.sig = text_of(in, to_hex(sig, sizeof sig));
  if (in.flag()) {
    for (char& c : m.sig) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }

  // The decoder agrees with the plain one on both texts.
  for (const std::string& hex_text : {key_text, m.sig}) {
    const std::string* hex = &hex_text;
    auto mine = wispkins::hex_decode(*hex);
    auto plain = plain_decode(*hex);
    FUZZ_CHECK(mine.has_value() == plain.has_value());
    if (mine) FUZZ_CHECK(*mine == *plain);
  }

  const auto result = wispkins::verify_manifest(m, key_text);
  const auto key = plain_decode(key_text);
  const auto signature = plain_decode(m.sig);
  // The branches follow the precedence of the messages: a bad key hides a bad signature. The size
  // tests come before the libsodium calls because those read a full 32 or 64 bytes. Expected stays
  // empty when the manifest must be accepted.
  std::string expected;
  if (!key) {
    expected = "bad embedded pubkey";
  } else if (key->size() != 32) {
    expected = "pubkey must be 32 bytes";
  } else if (crypto_core_ed25519_is_valid_point(key->data()) != 1) {
    expected = "signature error";
  } else if (!signature) {
    expected = "manifest sig not hex";
  } else if (signature->size() != 64) {
    expected = "sig must be 64 bytes";
  } else if (crypto_sign_verify_detached(signature->data(),
                                         reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                                         key->data()) != 0) {
    expected = "manifest signature invalid";
  }
  if (expected.empty()) {
    FUZZ_CHECK(result.has_value());
  } else {
    FUZZ_CHECK(!result.has_value());
    // Detail may follow this one message, so its prefix is enough.
    FUZZ_CHECK(result.error() == expected ||
               (expected == "signature error" && result.error().starts_with("signature error: ")));
  }
  return 0;
}
