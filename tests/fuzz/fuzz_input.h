#pragma once
// Reading structured choices out of a fuzzer's bytes: each call consumes a few bytes and never fails; once
// the bytes run out every choice is its smallest value, so every input is a valid recipe.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace wispkins::fuzz {

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool empty() const { return pos_ >= size_; }
  size_t remaining() const { return size_ - pos_; }

  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  bool flag() { return (byte() & 1) != 0; }
  // A value in [0, n) for n >= 1.
  size_t below(size_t n) {
    if (n <= 1) return 0;
    uint32_t v = byte();
    if (n > 256) v = (v << 8) | byte();
    return v % n;
  }
  uint64_t u64() {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | byte();
    return v;
  }
  template <class T>
  const T& pick(const std::vector<T>& options) {
    return options[below(options.size())];
  }
  // Up to max_length bytes taken verbatim.
  std::string bytes(size_t max_length) {
    size_t length = below(max_length + 1);
    if (length > remaining()) length = remaining();
    std::string out(reinterpret_cast<const char*>(data_ + pos_), length);
    pos_ += length;
    return out;
  }
  // Everything not consumed yet.
  std::string rest() {
    std::string out(reinterpret_cast<const char*>(data_ + pos_), remaining());
    pos_ = size_;
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// A JSON string literal with the text escaped as JSON requires (the bytes themselves are kept, valid or not).
inline std::string json_quoted(std::string_view text) {
  static const char* kHex = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// A JSON value of any type, small, chosen by the input; `depth` bounds the nesting.
inline std::string any_json(Input& in, int depth = 2) {
  switch (in.below(depth > 0 ? 10 : 8)) {
    case 0:
      return "null";
    case 1:
      return in.flag() ? "true" : "false";
    case 2:
      return std::to_string(static_cast<int64_t>(in.u64()) >> in.below(64));
    case 3:
      return in.pick<std::string>({"0", "-0", "1.5", "-1", "1e308", "1e999", "18446744073709551615",
                                   "18446744073709551616", "-9223372036854775809", "0.0", "2E-3"});
    case 4:
      return json_quoted(in.bytes(12));
    case 5:
      return in.pick<std::string>({"\"\"", "\"\\u0000\"", "\"\\ud800\"", "\"v1\"", "\"true\"", "\"..\""});
    case 6:
      return "[]";
    case 7:
      return "{}";
    case 8: {
      std::string out = "[";
      for (size_t i = 0, n = in.below(4); i < n; ++i) out += (i ? "," : "") + any_json(in, depth - 1);
      return out + "]";
    }
    default: {
      std::string out = "{";
      for (size_t i = 0, n = in.below(4); i < n; ++i) {
        out += (i ? "," : "") + json_quoted(in.bytes(4)) + ":" + any_json(in, depth - 1);
      }
      return out + "}";
    }
  }
}

// A directory made once per process and removed at exit; fuzz targets that need files work below it.
inline const std::filesystem::path& scratch_dir() {
  static const std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "wispkins-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    static std::filesystem::path kept = pattern;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(kept, ignored);
    });
    return kept;
  }();
  return dir;
}

}  // namespace wispkins::fuzz

// Stops the fuzzer with a report when a property that must hold does not.
#define FUZZ_CHECK(condition)                                                               \
  do {                                                                                      \
    if (!(condition)) {                                                                     \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                         \
    }                                                                                       \
  } while (0)
