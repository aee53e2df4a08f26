/*
 * Finds the one built-in page by its exact path and unpacks its embedded Brotli bytes anew on each
 * call.
 */
#include "assets/assets.h"

#include <brotli/decode.h>

#include <cstdint>

namespace wispkins::embedded {
std::string_view bootstrap_page();  // Brotli-compressed, see CMakeLists.txt
}

namespace wispkins::assets {

std::optional<std::string> builtin_asset(std::string_view path) {
  if (path != "/index.html") return std::nullopt;
  return brotli_decode(embedded::bootstrap_page());
}

std::optional<std::string> brotli_decode(std::string_view packed) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  const auto* next_in = reinterpret_cast<const uint8_t*>(packed.data());
  size_t available_in = packed.size();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // The start value lets the loop run once. A request for more input ends it, since all input was
  // given at once, and the check below then treats the data as incomplete.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    uint8_t chunk[16384];
    uint8_t* next_out = chunk;
    size_t available_out = sizeof chunk;
    result =
        BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    // Appends the filled part of the chunk: with 384 of 16384 bytes left over, 16000 are taken.
    out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

}  // namespace wispkins::assets
