/*
 * Turns a directory of content into a signed manifest and checks its parts on the way. Listing
 * yields the regular files sorted by path, the field checks vet the values given for the release,
 * and signing reads and hashes each file, signs the resulting text and verifies its own signature.
 * The second half reads image dimensions straight from file headers, to warn about files and
 * pictures over the size budgets; it never blocks publishing.
 */
#include "bundle.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "cli.h"
#include "core/content/store.h"

namespace wispkins::publish {
namespace fs = std::filesystem;
namespace {

// RFC 3986 path characters without "%": the shell never decodes escapes, so a name is served only when it
// needs none.
bool served_char(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos;
}

// Makes a refused character visible in a message: printable ones are quoted, others shown in hex,
// so a newline (10) appears as "byte 0x0a".
std::string show_char(unsigned char c) {
  if (c == ' ') return "a space";
  if (c > 0x20 && c < 0x7f) return std::string("'") + static_cast<char>(c) + "'";
  static const char digits[] = "0123456789abcdef";
  return std::string("byte 0x") + digits[c >> 4] + digits[c & 15];
}

bool has_control(std::string_view text) {
  return std::ranges::any_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

}  // namespace

// Accepts a relative path with "/" between segments. Empty segments cover a leading, doubled or
// trailing slash alike: in "a/" the last segment starts at the end of the text and is empty.
Status check_content_path(std::string_view path) {
  if (path.empty()) return fail("empty path");
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    std::string_view segment =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (segment.empty() || segment == "." || segment == "..") return fail("empty, '.' or '..' path segment");
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // The check goes byte by byte, so a letter outside ASCII is refused at its first UTF-8 byte.
  for (unsigned char c : path) {
    if (c != '/' && !served_char(c)) {
      return fail(show_char(c) +
                  " cannot appear in a served file name (use letters, digits and -._~!$&'()*+,;=:@)");
    }
  }
  // The shell writes the version's stored manifest under this name after copying the files.
  if (path == "manifest.json") return fail("the name is reserved for the stored manifest of the version");
  return {};
}

// Judges by name alone, without looking at the file. The size test keeps a file called "#" from
// matching, where one character would count as both the first and the last.
bool is_editor_leftover(std::string_view name) {
  auto ends = [&](std::string_view tail) {
    return name.size() >= tail.size() && name.substr(name.size() - tail.size()) == tail;
  };
  return name == "4913" || name == ".DS_Store" || ends("~") || ends(".swp") || ends(".swo") || ends(".swx") ||
         name.starts_with(".#") || (name.size() > 1 && name.front() == '#' && name.back() == '#');
}

// Fails on the first entry that cannot be published instead of leaving it out, so a successful
// list covers the whole tree, apart from leftovers when these are skipped.
Result<std::vector<SourceFile>> list_content(const fs::path& dir, bool skip_leftovers) {
  std::error_code error;
  if (!fs::is_directory(dir, error)) return fail(dir.string() + " is not a directory");
  std::vector<SourceFile> files;
  fs::recursive_directory_iterator it(dir, fs::directory_options::none, error);
  if (error) return fail("cannot list " + dir.string() + ": " + error.message());
  for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
    // A failed step may also leave the iterator at its end and finish the loop normally, so error
    // is tested again after the loop; otherwise a partial listing would look complete.
    if (error) break;
    const fs::directory_entry& entry = *it;
    // Comes before the type checks, so a leftover that is a symbolic link is skipped rather than
    // refused. A leftover directory is not entered either.
    if (skip_leftovers && is_editor_leftover(entry.path().filename().string())) {
      std::error_code ignored;
      if (fs::is_directory(entry.symlink_status(ignored))) it.disable_recursion_pending();
      continue;
    }
    std::string path = entry.path().lexically_relative(dir).generic_string();
    // Examines the entry itself and not what it points to; a plain status call would show a link
    // as its target and let it through.
    fs::file_status status = entry.symlink_status(error);
    if (error) return fail("cannot inspect " + path + ": " + error.message());
    if (fs::is_symlink(status))
      return fail("refusing symlink " + path + ": only regular files are published");
    if (fs::is_directory(status)) continue;
    if (!fs::is_regular_file(status))
      return fail("refusing special file " + path + ": only regular files are published");
    if (auto ok = check_content_path(path); !ok) return fail("cannot publish " + path + ": " + ok.error());
    files.push_back({std::move(path), entry.path()});
  }
  if (error) return fail("cannot list " + dir.string() + ": " + error.message());
  // The shell stores no version without files, so an empty one could never be staged.
  if (files.empty()) return fail("no files below " + dir.string());
  // Directory order is unspecified. Sorting makes the same tree give the same list, and
  // sign_content keeps this order in the manifest.
  std::ranges::sort(files, {}, &SourceFile::path);
  return files;
}

// The first character has the stricter rule, so names such as ".hidden" or "-x" are refused.
Status check_channel_name(std::string_view channel) {
  bool ok = !channel.empty() && channel.size() <= 64 &&
            std::isalnum(static_cast<unsigned char>(channel[0])) && std::ranges::all_of(channel, [](char c) {
              return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
            });
  if (!ok)
    return fail("channel names are 1-64 letters, digits, '.', '_' or '-', starting with a letter or digit");
  return {};
}

// Stops at the first bad field. An empty min_shell or channel is accepted as not given, while
// version and base URL are required.
Status check_fields(const ManifestFields& fields) {
  if (fields.content_version == 0) return fail("--version must be a whole number from 1 up");
  if (!fields.min_shell.empty()) {
    bool dotted = true;
    // True while the current number has at least one digit. A dot needs it and clears it, so ".1"
    // and "1..2" fail at a dot, and "1." fails at the end because nothing follows.
    bool digit_seen = false;
    for (char c : fields.min_shell) {
      if (c >= '0' && c <= '9') {
        digit_seen = true;
      } else if (c == '.' && digit_seen) {
        digit_seen = false;
      } else {
        dotted = false;
      }
    }
    if (!dotted || !digit_seen) return fail("--min-shell must be dotted numbers such as 0.2.0");
  }
  if (!fields.channel.empty()) {
    if (auto ok = check_channel_name(fields.channel); !ok) return ok;
  }
  // A line break would let one field pose as the next line of the signed text.
  if (fields.base_url.empty()) return fail("--base-url must not be empty");
  if (has_control(fields.base_url) || fields.base_url.find(' ') != std::string::npos) {
    return fail("--base-url must not contain spaces or control characters");
  }
  if (!fields.base_url.starts_with("http://") && !fields.base_url.starts_with("https://")) {
    return fail("--base-url must be an http:// or https:// URL");
  }
  return {};
}

Result<std::string> read_whole_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("cannot read " + file.string() + ": " + std::strerror(errno));
  std::string bytes;
  char buffer[1 << 16];
  // The last block is usually short, which makes read report failure although it delivered bytes;
  // gcount keeps those. The next read delivers none and ends the loop, also for an empty file.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
    bytes.append(buffer, static_cast<size_t>(in.gcount()));
  if (in.bad()) return fail("cannot read " + file.string());
  return bytes;
}

// Writes a sibling file and renames it over the target. In the same directory the rename replaces
// the name in one step on POSIX systems, so readers find the old or the new content and a failed
// write leaves the old file alone.
Status replace_file(const fs::path& file, std::string_view bytes) {
  fs::path temp = file;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return fail("cannot write " + temp.string() + ": " + std::strerror(errno));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushed before the test because buffered bytes can still fail to reach the disk, for
    // instance when it is full. The inner scope closes the stream before the rename.
    out.flush();
    if (!out) return fail("cannot write " + temp.string() + ": " + std::strerror(errno));
  }
  std::error_code error;
  fs::rename(temp, file, error);
  if (error) return fail("cannot move " + temp.string() + " to " + file.string() + ": " + error.message());
  return {};
}

// Each file is held in memory while it is hashed, and the visitor gets the same bytes, so what it
// handles is exactly what the manifest describes. A visitor's failure ends the signing.
Result<Manifest> sign_content(const std::vector<SourceFile>& files, const ManifestFields& fields,
                              const SecretKey& key, const FileVisitor& each) {
  Manifest manifest;
  manifest.content_version = fields.content_version;
  manifest.min_shell = fields.min_shell;
  manifest.channel = fields.channel;
  manifest.base_url = fields.base_url;
  for (size_t i = 0; i < files.size(); ++i) {
    auto bytes = read_whole_file(files[i].source);
    if (!bytes) return fail(bytes.error());
    FileEntry entry{files[i].path, sha256_hex(*bytes), bytes->size()};
    if (each) {
      if (auto ok = each(i, files.size(), entry, *bytes); !ok) return fail(ok.error());
    }
    manifest.files.push_back(std::move(entry));
  }
  // Checked before signing, so that no signature is made for a file list that would be refused.
  if (auto ok = check_manifest_files(manifest); !ok)
    return fail("the shell would refuse this manifest: " + ok.error());
  // The signature covers text built from the manifest, so all the fields set above must be final
  // by now.
  manifest.sig = key.sign_hex(signed_text(manifest));
  if (auto ok = verify_manifest(manifest, key.public_hex()); !ok) {
    return fail("the signed manifest does not verify: " + ok.error());
  }
  return manifest;
}

}  // namespace wispkins::publish

namespace wispkins::publish {
namespace {

// Reads up to four bytes with the most significant first: 01 02 gives 258, where little_endian
// gives 513. The caller must make sure at + bytes lies within b.
uint32_t big_endian(std::string_view b, size_t at, size_t bytes) {
  uint32_t value = 0;
  for (size_t i = 0; i < bytes; ++i) value = (value << 8) | static_cast<unsigned char>(b[at + i]);
  return value;
}

uint32_t little_endian(std::string_view b, size_t at, size_t bytes) {
  uint32_t value = 0;
  for (size_t i = bytes; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(b[at + i]);
  return value;
}

// A JPEG's size is in its first start-of-frame segment, after any number of other segments.
std::optional<ImageSize> jpeg_size(std::string_view b) {
  // Skips the two-byte start-of-image marker, which image_size has already matched.
  size_t at = 2;
  while (at + 4 <= b.size()) {
    if (static_cast<unsigned char>(b[at]) != 0xff) return std::nullopt;
    const auto marker = static_cast<unsigned char>(b[at + 1]);
    if (marker == 0xff) {  // fill byte
      ++at;
      continue;
    }
    const uint32_t length = big_endian(b, at + 2, 2);
    // Start-of-frame markers are 0xc0 to 0xcf except three in that range that mean something else:
    // 0xc4 (Huffman tables), 0xc8 (reserved) and 0xcc (arithmetic coding).
    const bool frame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
    if (frame) {
      if (at + 9 > b.size()) return std::nullopt;
      // Height is stored before width, at 5 and 7 from the marker, after the length and one byte
      // of sample precision. Hence the 9 bytes required above.
      return ImageSize{big_endian(b, at + 7, 2), big_endian(b, at + 5, 2)};
    }
    // The length counts its own two bytes but not the marker, so a segment at 2 with length 16 is
    // followed by one at 20. Less than 2 cannot be valid.
    if (length < 2) return std::nullopt;
    at += 2 + length;
  }
  return std::nullopt;
}

std::optional<ImageSize> webp_size(std::string_view b) {
  // Covers the furthest reads below, which end at 27 + 3 and 28 + 2.
  if (b.size() < 30) return std::nullopt;
  const std::string_view chunk = b.substr(12, 4);
  // The three chunk kinds store the size differently. The extended one has 24-bit values that are
  // one less than the real size, so a stored 99 means 100.
  if (chunk == "VP8X") return ImageSize{1 + little_endian(b, 24, 3), 1 + little_endian(b, 27, 3)};
  // The lower 14 bits are the size itself; the upper two are a scaling hint and are masked off.
  if (chunk == "VP8 ") return ImageSize{little_endian(b, 26, 2) & 0x3fff, little_endian(b, 28, 2) & 0x3fff};
  if (chunk == "VP8L") {
    // Two 14-bit values, each one less than the real size, are packed into these four bytes with
    // width in the lower bits. They follow a signature byte at 20.
    const uint32_t bits = little_endian(b, 21, 4);
    return ImageSize{(bits & 0x3fff) + 1, ((bits >> 14) & 0x3fff) + 1};
  }
  return std::nullopt;
}

std::string pixels_text(const ImageSize& size) {
  return std::to_string(size.width) + "x" + std::to_string(size.height);
}

}  // namespace

// Recognises the format by its leading bytes, not by file name. Each size test comes before the
// fixed offsets it protects: a PNG needs 24 bytes because its height ends at 20 + 4. Unknown or
// truncated data gives nothing.
std::optional<ImageSize> image_size(std::string_view b) {
  if (b.size() >= 24 && b.substr(0, 8) == "\x89PNG\r\n\x1a\n" && b.substr(12, 4) == "IHDR")
    return ImageSize{big_endian(b, 16, 4), big_endian(b, 20, 4)};
  if (b.size() >= 10 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a"))
    return ImageSize{little_endian(b, 6, 2), little_endian(b, 8, 2)};
  if (b.size() >= 4 && b.substr(0, 3) == "\xff\xd8\xff") return jpeg_size(b);
  if (b.size() >= 16 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return webp_size(b);
  return std::nullopt;
}

// Only advises: a file that cannot be measured or read is passed over without a message, and one
// file can earn both warnings.
std::vector<std::string> budget_warnings(const std::vector<SourceFile>& files) {
  // A JPEG's frame header may follow large metadata segments; an image whose size is not found in this many
  // bytes is left alone.
  constexpr size_t kHeaderBytes = 256 * 1024;
  std::vector<std::string> warnings;
  for (const auto& file : files) {
    std::error_code error;
    const uint64_t bytes = fs::file_size(file.source, error);
    // Must come before the comparison, since file_size returns the largest possible value on
    // failure, which would look like a huge file.
    if (error) continue;
    if (bytes > kFileBudgetBytes) {
      warnings.push_back(file.path + " is " + human_size(bytes) + ", over the budget of " +
                         human_size(kFileBudgetBytes) +
                         " for one file: every user downloads it, and a large asset slows every later edit");
    }
    std::ifstream in(file.source, std::ios::binary);
    std::string head(kHeaderBytes, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // Cuts off the unread zero bytes of a shorter file, so that image_size's length checks see the
    // true size. If the file could not be opened, nothing remains.
    head.resize(static_cast<size_t>(in.gcount()));
    const auto size = image_size(head);
    if (!size) continue;
    // Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits and stay under the
    // budget. The message counts four bytes for each pixel, so 2048x2048 makes 16 MiB.
    const uint64_t pixels = uint64_t{size->width} * size->height;
    if (pixels > kImageBudgetPixels) {
      warnings.push_back(file.path + " is an image of " + pixels_text(*size) + " pixels: shown, it takes " +
                         human_size(pixels * 4) + " of memory, over the budget of " +
                         human_size(kImageBudgetPixels * 4) +
                         " (2048x2048); scale it to the size it is shown at");
    }
  }
  return warnings;
}

}  // namespace wispkins::publish
