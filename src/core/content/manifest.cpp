/*
 * Turns an update manifest from JSON into a record and back, and decides whether that record may
 * be used. read_manifest judges only the shape of the JSON, so its result is unproven until
 * verify_manifest and then check_manifest_files have accepted it. The signature covers a text
 * rebuilt by signed_text from the parsed fields, not the JSON bytes, so white space and member
 * order in the JSON do not affect it. Version comparison stands apart and works on dotted numbers.
 */
#include "core/content/manifest.h"

#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <numeric>

namespace wispkins {
namespace {

// sodium_init gives 0 the first time, 1 when the library is already set up and -1 on failure,
// hence the test for >= 0. The static keeps the first outcome, so a failure is not retried.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

Status no_duplicates(const json& object) {
  std::string name = duplicate_member(object);
  if (!name.empty()) return fail("duplicate field `" + name + "`");
  return {};
}

// An absent member is no error and becomes the empty string, so it yields the same signed line as
// a member given as "".
Result<std::string> optional_string(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::string();
  return read_string(*it);
}

Result<FileEntry> read_file_entry(const json& value) {
  if (!value.is_object()) return fail("invalid type: " + describe(value) + ", expected struct FileEntry");
  TRY(no_duplicates(value));
  FileEntry entry;
  auto path = value.find("path");
  if (path == value.end()) return fail("missing field `path`");
  TRY_ASSIGN(auto path_text, read_string(*path));
  entry.path = std::move(path_text);
  auto digest = value.find("sha256");
  if (digest == value.end()) return fail("missing field `sha256`");
  TRY_ASSIGN(auto digest_text, read_string(*digest));
  entry.sha256 = std::move(digest_text);
  // A missing size stays 0, and that 0 is what the signature must cover.
  if (auto size = value.find("size"); size != value.end()) {
    TRY_ASSIGN(auto number, read_unsigned(*size));
    entry.size = number;
  }
  return entry;
}

// Always gives at least one number, and a part that is not a plain number counts as 0: "1.4.2"
// gives 1, 4, 2, "1..2" gives 1, 0, 2 and "1.4-rc" gives 1, 0.
std::vector<uint64_t> dotted_numbers(std::string_view text) {
  std::vector<uint64_t> numbers;
  size_t start = 0;
  while (true) {
    size_t dot = text.find('.', start);
    numbers.push_back(decimal_or_zero(text.substr(start, dot == std::string_view::npos ? dot : dot - start)));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return numbers;
}

// Escapes control characters so that a refused value cannot break up the error text; invalid UTF-8
// is replaced, because dump would otherwise throw.
std::string quoted(const std::string& text) {
  return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

Result<Manifest> read_manifest(const json& value) {
  if (!value.is_object()) return fail("invalid type: " + describe(value) + ", expected struct Manifest");
  TRY(no_duplicates(value));
  Manifest manifest;

  auto version = value.find("contentVersion");
  if (version == value.end()) return fail("missing field `contentVersion`");
  TRY_ASSIGN(auto number, read_unsigned(*version));
  manifest.content_version = number;

  TRY_ASSIGN(auto min_shell, optional_string(value, "minShell"));
  manifest.min_shell = std::move(min_shell);
  TRY_ASSIGN(auto channel, optional_string(value, "channel"));
  manifest.channel = std::move(channel);
  TRY_ASSIGN(auto base_url, optional_string(value, "baseUrl"));
  manifest.base_url = std::move(base_url);

  auto files = value.find("files");
  if (files == value.end()) return fail("missing field `files`");
  if (!files->is_array()) return fail("invalid type: " + describe(*files) + ", expected a sequence");
  for (const json& item : *files) {
    TRY_ASSIGN(auto entry, read_file_entry(item));
    manifest.files.push_back(std::move(entry));
  }

  // A missing signature passes here as an empty string and is turned down by verify_manifest.
  TRY_ASSIGN(auto sig, optional_string(value, "sig"));
  manifest.sig = std::move(sig);
  return manifest;
}

std::string manifest_text(const Manifest& manifest) {
  json out;
  out["contentVersion"] = manifest.content_version;
  out["minShell"] = manifest.min_shell;
  out["channel"] = manifest.channel;
  out["baseUrl"] = manifest.base_url;
  // Set even when there are no files: the member must be an array for read_manifest to accept the
  // text again.
  out["files"] = json::array();
  for (const FileEntry& file : manifest.files) {
    json entry;
    entry["path"] = file.path;
    entry["sha256"] = file.sha256;
    entry["size"] = file.size;
    out["files"].push_back(std::move(entry));
  }
  out["sig"] = manifest.sig;
  return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

// These bytes must match what the publisher signed, down to the last line feed, and sig itself is
// left out. Version 7 with shell "1.2", channel "beta" and no base gives
// "v=7\nshell=1.2\nchannel=beta\nbase=\n", then the file lines.
std::string signed_text(const Manifest& manifest) {
  std::string text;
  text += "v=" + std::to_string(manifest.content_version) + "\n";
  text += "shell=" + manifest.min_shell + "\n";
  text += "channel=" + manifest.channel + "\n";
  text += "base=" + manifest.base_url + "\n";
  // Sorting makes the text independent of the publisher's listing order; std::string compares bytes unsigned.
  std::vector<size_t> order(manifest.files.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // Sorts indices, so the manifest keeps its own order. Entries with equal paths stay in listing
  // order; an unstable sort could give them either order and so a different text.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return manifest.files[a].path < manifest.files[b].path; });
  for (size_t i : order) {
    const FileEntry& file = manifest.files[i];
    text += file.path + "\t" + file.sha256 + "\t" + std::to_string(file.size) + "\n";
  }
  return text;
}

Status verify_manifest(const Manifest& manifest, std::string_view publisher_key_hex) {
  auto key = hex_decode(publisher_key_hex);
  if (!key) return fail("bad embedded pubkey");
  // libsodium takes bare pointers and reads fixed lengths, so the sizes of key and signature must
  // be checked before the calls.
  if (key->size() != crypto_sign_PUBLICKEYBYTES) return fail("pubkey must be 32 bytes");
  // Right length is not enough: the 32 bytes must also encode a valid curve point. The library is
  // set up first, as the short-circuit ensures.
  if (!sodium_ready() || crypto_core_ed25519_is_valid_point(key->data()) != 1) return fail("signature error");
  auto sig = hex_decode(manifest.sig);
  if (!sig) return fail("manifest sig not hex");
  if (sig->size() != crypto_sign_BYTES) return fail("sig must be 64 bytes");
  const std::string text = signed_text(manifest);
  if (crypto_sign_verify_detached(sig->data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  text.size(), key->data()) != 0) {
    return fail("manifest signature invalid");
  }
  return {};
}

// Compares number by number, with the shorter version padded with zeros: "1.10" satisfies "1.9",
// "1.2" satisfies "1.2.0" but not "1.2.1". The first difference decides.
bool shell_satisfies(std::string_view shell_version, std::string_view min_shell) {
  if (min_shell.empty()) return true;
  const std::vector<uint64_t> shell = dotted_numbers(shell_version);
  const std::vector<uint64_t> minimum = dotted_numbers(min_shell);
  const size_t length = std::max(shell.size(), minimum.size());
  for (size_t i = 0; i < length; ++i) {
    uint64_t have = i < shell.size() ? shell[i] : 0;
    uint64_t need = i < minimum.size() ? minimum[i] : 0;
    if (have != need) return have > need;
  }
  return true;
}

Status check_manifest_files(const Manifest& manifest) {
  // The signed text is one field per line and one file per line with tab-separated columns, so a line feed in
  // a field, or a tab or line feed in a path, would let two different manifests share one signed text.
  const std::pair<const char*, const std::string*> fields[] = {
      {"minShell", &manifest.min_shell}, {"channel", &manifest.channel}, {"baseUrl", &manifest.base_url}};
  for (const auto& [name, value] : fields) {
    if (value->find('\n') != std::string::npos) {
      return fail(std::string("line break in manifest ") + name + ": " + quoted(*value));
    }
  }
  for (const FileEntry& file : manifest.files) {
    const std::string_view path = file.path;
    // The explicit length is needed because the NUL inside the literal would otherwise end the
    // view after the backslash.
    constexpr std::string_view kRefused("\\\0\t\n", 4);  // backslash, NUL, tab, line feed
    bool unsafe =
        path.empty() || path.front() == '/' || path.find_first_of(kRefused) != std::string_view::npos;
    // Segments are compared whole, so "a/../b" is refused but "a/..b" is not. A trailing slash, as
    // in "a/", leaves an empty last segment and is refused too.
    for (size_t start = 0; !unsafe;) {
      size_t slash = path.find('/', start);
      std::string_view segment = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
      if (segment.empty() || segment == "..") unsafe = true;
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
    if (unsafe) return fail("unsafe path in manifest: " + quoted(file.path));
    const bool hex64 = file.sha256.size() == 64 && std::all_of(file.sha256.begin(), file.sha256.end(),
                                                               [](char c) { return hex_value(c) >= 0; });
    if (!hex64) return fail("bad sha256 for " + file.path);
  }
  return {};
}

uint64_t decimal_or_zero(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 0;
  // Checked up front because from_chars stops quietly at the first non-digit and would read "12a"
  // as 12. This also refuses a second "+".
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
  }
  uint64_t value = 0;
  auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Only overflow can still fail here: 18446744073709551616, one past the maximum, gives 0.
  // Callers cannot tell that from a real 0.
  if (err != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

}  // namespace wispkins
