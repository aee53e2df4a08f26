// Build-time helper: turns a file into a C++ source that hands its bytes out as
// `std::string_view wispkins::embedded::NAME()`, optionally replacing tokens first and optionally
// Brotli-compressing the result, so the executable carries its built-in page and scripts.
//
//   wispkins_embed_tool IN OUT NAME [--brotli] [--replace TOKEN VALUE]...
#include <brotli/encode.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

bool read_file(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  out = buffer.str();
  return static_cast<bool>(in) || in.eof();
}

bool compress(const std::string& input, std::string& output) {
  size_t size = BrotliEncoderMaxCompressedSize(input.size());
  if (size == 0) size = input.size() + 1024;
  std::vector<uint8_t> buffer(size);
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, input.size(),
                             reinterpret_cast<const uint8_t*>(input.data()), &size, buffer.data())) {
    return false;
  }
  output.assign(reinterpret_cast<const char*>(buffer.data()), size);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: wispkins_embed_tool IN OUT NAME [--brotli] [--replace TOKEN VALUE]\n";
    return 2;
  }
  const std::string in_path = argv[1], out_path = argv[2], name = argv[3];
  bool brotli = false;
  std::vector<std::pair<std::string, std::string>> replacements;
  for (int i = 4; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--brotli") {
      brotli = true;
    } else if (arg == "--replace" && i + 2 < argc) {
      replacements.emplace_back(argv[i + 1], argv[i + 2]);
      i += 2;
    } else {
      std::cerr << "wispkins_embed_tool: unknown argument " << arg << "\n";
      return 2;
    }
  }

  std::string data;
  if (!read_file(in_path, data)) {
    std::cerr << "wispkins_embed_tool: cannot read " << in_path << "\n";
    return 1;
  }
  for (const auto& [token, value] : replacements) {
    for (size_t pos = data.find(token); pos != std::string::npos;
         pos = data.find(token, pos + value.size())) {
      data.replace(pos, token.size(), value);
    }
  }
  if (brotli) {
    std::string packed;
    if (!compress(data, packed)) {
      std::cerr << "wispkins_embed_tool: compression failed\n";
      return 1;
    }
    data = std::move(packed);
  }

  std::ostringstream code;
  code << "// Generated from " << in_path << "; do not edit.\n#include <string_view>\n\nnamespace {\n";
  code << "alignas(8) const unsigned char kBytes[] = {";
  for (size_t i = 0; i < data.size(); ++i) {
    if (i % 16 == 0) code << "\n ";
    code << ' ' << static_cast<unsigned>(static_cast<unsigned char>(data[i])) << ',';
  }
  code << "\n  0};\n}  // namespace\n\n";  // a trailing NUL keeps text usable as a C string; the size
                                           // excludes it
  code << "namespace wispkins::embedded {\n";
  code << "std::string_view " << name << "();\n";
  code << "std::string_view " << name << "() { return {reinterpret_cast<const char*>(kBytes), " << data.size()
       << "}; }\n";
  code << "}  // namespace wispkins::embedded\n";

  const std::string tmp = out_path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << code.str();
    if (!out) {
      std::cerr << "wispkins_embed_tool: cannot write " << tmp << "\n";
      return 1;
    }
  }
  if (std::rename(tmp.c_str(), out_path.c_str()) != 0) {
    std::cerr << "wispkins_embed_tool: cannot rename " << tmp << "\n";
    return 1;
  }
  return 0;
}
