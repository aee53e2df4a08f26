// Manifests: the strict reader, the stored form, the signed text and the path checks. Structured inputs are
// manifests signed here with a fixed test key and then written out with small faults (a member missing,
// repeated or of the wrong type, files reordered), so the reader and the signature check see near-valid
// input.
#include "core/content/manifest.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "base/json_readers.h"
#include "fuzz_input.h"

namespace {

using wispkins::FileEntry;
using wispkins::Manifest;
using wispkins::fuzz::Input;
using wispkins::fuzz::json_quoted;

// One key pair for signing and checking; public_hex is the public key in the text form that
// verify_manifest takes.
struct Keys {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  std::string public_hex;
};

// The pair comes from a constant seed, so the same input gives the same signatures in every run.
// sodium_init has to come before the key pair is made.
const Keys& keys() {
  static const Keys k = [] {
    Keys out{};
    if (sodium_init() < 0) std::abort();
    unsigned char seed[crypto_sign_SEEDBYTES];
    std::memset(seed, 7, sizeof seed);
    crypto_sign_seed_keypair(out.pk, out.sk, seed);
    char hex[crypto_sign_PUBLICKEYBYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, out.pk, sizeof out.pk);
    out.public_hex = hex;
    return out;
  }();
  return k;
}

// Signs the text and returns 128 hex digits, in capitals if asked, since the reader of the
// signature has to take both.
std::string sign(const std::string& text, bool upper) {
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                       keys().sk);
  char hex[crypto_sign_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, sig, sizeof sig);
  std::string out = hex;
  // Among hex digits just the letters a to f are at or above 'a', so 0 to 9 stay as they are; 'a'
  // (97) becomes 'A' (65).
  if (upper)
    std::ranges::transform(out, out.begin(), [](char c) { return c >= 'a' ? static_cast<char>(c - 32) : c; });
  return out;
}

// Fills the fields from lists of good and awkward values and signs the result, so even a manifest
// with bad paths carries a matching signature.
Manifest make_manifest(Input& in) {
  Manifest m;
  m.content_version = in.flag() ? in.below(20) : in.u64();
  // The last value holds a line break followed by what looks like the channel line of the signed
  // text; some channel and base values do the same kind of thing. check expects such manifests to
  // fail the file checks.
  m.min_shell =
      in.pick<std::string>({"", "0.2.0", "0.1", "1", "0.2.0.0", "+1.x", "99.0.0", "0..2", "a\nchannel=b"});
  m.channel = in.pick<std::string>({"", "stable", "beta", "st able", "x\tb", "x\nbase=y"});
  m.base_url = in.pick<std::string>({"", "http://127.0.0.1:8787/v1/", "https://cdn/v2", "x\n", "\xc3\xa9/"});
  // Ordinary paths mixed with ones that climb, are absolute, are empty or hold separators. The
  // entry with a NUL is given its length, 4, because the literal would otherwise end at the NUL.
  const std::vector<std::string> paths = {"index.html",
                                          "a",
                                          "a/b",
                                          "B",
                                          "app.js",
                                          "x/y/z.css",
                                          "../x",
                                          "a/../b",
                                          "/abs",
                                          "",
                                          "dir/",
                                          "a//b",
                                          "x\\y",
                                          "\xc3\xa9.html",
                                          "a\tb",
                                          "a\nb",
                                          std::string("n\0ul", 4),
                                          "."};
  // The first two differ only in case; the others include a short one, an empty one and one with
  // letters that are not hex digits.
  const std::vector<std::string> digests = {
      "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
      "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08",
      "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
      "abc",
      "",
      "zz86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"};
  for (size_t i = 0, n = in.below(5); i < n; ++i) {
    FileEntry f;
    // Picking from one list can give the same path twice, which is how files with equal paths
    // arise.
    f.path = in.below(6) == 0 ? in.bytes(6) : in.pick(paths);
    f.sha256 = in.pick(digests);
    f.size = in.flag() ? in.below(5000) : in.u64();
    m.files.push_back(std::move(f));
  }
  // The signature comes last because it covers the fields set above; changing one of them
  // afterwards would leave it stale.
  m.sig = sign(wispkins::signed_text(m), in.flag());
  return m;
}

// One member as written: normally, left out, repeated, or with another value.
void member(Input& in, std::string& out, bool& first, bool& faulty, const std::string& key,
            const std::string& value) {
  // Adds the comma only when the object already has a member, and sometimes a space, which must
  // not change what is read.
  const auto write = [&](const std::string& v) {
    out += (first ? "" : ",") + std::string(in.flag() ? " " : "") + json_quoted(key) + ":" + v;
    first = false;
  };
  // Three of the twelve choices damage the member; the other nine write it as it is.
  switch (in.below(12)) {
    case 0:
      faulty = true;
      return;  // left out
    case 1:
      write(value);
      write(value);
      faulty = true;
      return;
    case 2:
      write(wispkins::fuzz::any_json(in, 1));
      // The random value may happen to be acceptable, so faulty means that the manifest may be
      // refused, not that it must be.
      faulty = true;
      return;
    default:
      write(value);
  }
}

// Takes the manifest by value, so reversing the files leaves the caller's original in order.
// faulty is only ever set to true here, so the caller must start it at false.
std::string write_manifest(Input& in, Manifest m, bool& faulty) {
  // Not counted as a fault: the order of the files must not stop the manifest from being read.
  if (in.below(4) == 0) std::ranges::reverse(m.files);
  std::string out = "{";
  bool first = true;
  member(in, out, first, faulty, "contentVersion", std::to_string(m.content_version));
  member(in, out, first, faulty, "minShell", json_quoted(m.min_shell));
  member(in, out, first, faulty, "channel", json_quoted(m.channel));
  member(in, out, first, faulty, "baseUrl", json_quoted(m.base_url));
  std::string files = "[";
  for (size_t i = 0; i < m.files.size(); ++i) {
    std::string entry = "{";
    // Each file object keeps its own comma state, apart from that of the outer object.
    bool entry_first = true;
    member(in, entry, entry_first, faulty, "path", json_quoted(m.files[i].path));
    member(in, entry, entry_first, faulty, "sha256", json_quoted(m.files[i].sha256));
    member(in, entry, entry_first, faulty, "size", std::to_string(m.files[i].size));
    // Unknown members leave faulty alone, so a manifest that differs only by them still has to be
    // read.
    if (in.below(8) == 0)
      entry += std::string(entry_first ? "" : ",") + "\"unknown\":" + wispkins::fuzz::any_json(in, 1);
    files += (i ? "," : "") + entry + "}";
  }
  member(in, out, first, faulty, "files", files + "]");
  member(in, out, first, faulty, "sig", json_quoted(m.sig));
  if (in.below(8) == 0) out += std::string(first ? "" : ",") + "\"extra\":" + wispkins::fuzz::any_json(in, 2);
  return out + "}";
}

// The sort is stable, so files with one path keep their listing order: b, a (first), a (second)
// becomes a (first), a (second), b.
std::vector<FileEntry> by_path(std::vector<FileEntry> files) {
  std::ranges::stable_sort(files, [](const FileEntry& a, const FileEntry& b) { return a.path < b.path; });
  return files;
}

// Reads the signed text back into fields; a manifest whose text reads back differently shares its signature
// with another manifest.
bool signed_text_reads_back(const Manifest& m) {
  // Splits the text at line breaks, each line needing its own, then compares the lines with the
  // fields they should hold.
  const std::string text = wispkins::signed_text(m);
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) return false;
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  // Four lines for the fields and one for each file, so two files make six. A line break inside a
  // value adds a line and fails here.
  if (lines.size() != 4 + m.files.size()) return false;
  if (lines[0] != "v=" + std::to_string(m.content_version) || lines[1] != "shell=" + m.min_shell ||
      lines[2] != "channel=" + m.channel || lines[3] != "base=" + m.base_url) {
    return false;
  }
  const auto sorted = by_path(m.files);
  for (size_t i = 0; i < sorted.size(); ++i) {
    const std::string& line = lines[4 + i];
    size_t tab1 = line.find('\t');
    // Without a first tab the search stops, because npos + 1 would wrap to 0 and start again from
    // the beginning.
    size_t tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
    if (tab2 == std::string::npos || line.find('\t', tab2 + 1) != std::string::npos) return false;
    // In "a", tab, "abc", tab, "5" the tabs are at 1 and 5, so the digest is the 5 - 1 - 1 = 3
    // characters from position 2.
    if (line.substr(0, tab1) != sorted[i].path ||
        line.substr(tab1 + 1, tab2 - tab1 - 1) != sorted[i].sha256 ||
        line.substr(tab2 + 1) != std::to_string(sorted[i].size)) {
      return false;
    }
  }
  return true;
}

// Runs the properties on one manifest that was read. signed_original is the manifest signed here,
// or null when the text came straight from the input and nothing is known about its origin.
void check(const Manifest& m, const Manifest* signed_original) {
  // The stored form reads back as the same manifest.
  auto again = wispkins::parse_strict(wispkins::manifest_text(m));
  FUZZ_CHECK(again.has_value());
  auto reread = wispkins::read_manifest(*again);
  FUZZ_CHECK(reread.has_value() && *reread == m);

  // The signed text does not depend on the listing order, except that files with one path keep theirs.
  Manifest sorted = m;
  sorted.files = by_path(m.files);
  FUZZ_CHECK(wispkins::signed_text(sorted) == wispkins::signed_text(m));
  Manifest reversed = sorted;
  std::ranges::reverse(reversed.files);
  // Equal paths are neighbours only after sorting, so the sorted list is searched. With equal
  // paths, reversing would swap them and the signed text could rightly change.
  const bool distinct_paths =
      std::ranges::adjacent_find(sorted.files, {}, &FileEntry::path) == sorted.files.end();
  if (distinct_paths) FUZZ_CHECK(wispkins::signed_text(reversed) == wispkins::signed_text(m));

  const bool safe = wispkins::check_manifest_files(m).has_value();
  // A tab matters only in paths, since tabs separate the parts of a file line while the other
  // fields have a line to themselves.
  const auto breaks_line = [](const std::string& text, bool tab_too) {
    return text.find('\n') != std::string::npos || (tab_too && text.find('\t') != std::string::npos);
  };
  const bool ambiguous =
      breaks_line(m.min_shell, false) || breaks_line(m.channel, false) || breaks_line(m.base_url, false) ||
      std::ranges::any_of(m.files, [&](const FileEntry& f) { return breaks_line(f.path, true); });
  // A manifest that passes the file checks must hold no such separators.
  FUZZ_CHECK(!(safe && ambiguous));
  if (safe) {
    FUZZ_CHECK(signed_text_reads_back(m));
    for (const FileEntry& f : m.files) {
      // Normalising folds the dots without touching the disk: "a/../../x" would become "/root/x",
      // and an absolute path would replace the root; both would fail the prefix test.
      const auto joined = (std::filesystem::path("/root/v1") / f.path).lexically_normal();
      FUZZ_CHECK(joined.native().starts_with("/root/v1/"));
    }
  }

  const auto verified = wispkins::verify_manifest(m, keys().public_hex);
  if (signed_original != nullptr) {
    const bool same_text = wispkins::signed_text(m) == wispkins::signed_text(*signed_original);
    // The shorter length keeps the comparison inside both strings; the length test after it rules
    // out a signature that is just the beginning of the other.
    const bool same_sig = sodium_compare(reinterpret_cast<const unsigned char*>(m.sig.data()),
                                         reinterpret_cast<const unsigned char*>(signed_original->sig.data()),
                                         std::min(m.sig.size(), signed_original->sig.size())) == 0 &&
                          m.sig.size() == signed_original->sig.size();
    if (same_text && same_sig) FUZZ_CHECK(verified.has_value());
    // A manifest that passes both checks says exactly what its publisher signed.
    if (verified && safe) {
      // Files are compared in path order because the listing order is not part of what is signed.
      FUZZ_CHECK(m.content_version == signed_original->content_version &&
                 m.min_shell == signed_original->min_shell && m.channel == signed_original->channel &&
                 m.base_url == signed_original->base_url &&
                 by_path(m.files) == by_path(signed_original->files));
    }
  } else if (verified) {
    FUZZ_CHECK(!m.sig.empty());
  }

  // Comparing a shell version with itself always satisfies; of two different ones at least one satisfies.
  FUZZ_CHECK(wispkins::shell_satisfies(m.min_shell, m.min_shell));
  // channel serves here simply as a second text to compare, whether or not it looks like a
  // version.
  FUZZ_CHECK(wispkins::shell_satisfies(m.min_shell, m.channel) ||
             wispkins::shell_satisfies(m.channel, m.min_shell));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  if (in.flag()) {
    const Manifest original = make_manifest(in);
    bool faulty = false;
    const std::string text = write_manifest(in, original, faulty);
    auto value = wispkins::parse_strict(text);
    if (!value) return 0;  // a repeated member
    auto lenient = wispkins::parse_lenient(text);
    // Both readers must see the same value in a text that the strict one accepts, once the marks
    // the lenient one may leave are removed.
    FUZZ_CHECK(lenient.has_value() && wispkins::without_duplicate_marks(*lenient) == *value);
    auto manifest = wispkins::read_manifest(*value);
    if (!faulty) FUZZ_CHECK(manifest.has_value() && manifest->files.size() == original.files.size());
    // A damaged manifest that still reads is checked against the undamaged one, which shows
    // whether a change could keep the signature valid.
    if (manifest) check(*manifest, &original);
    return 0;
  }
  const std::string text = in.rest();
  auto value = wispkins::parse_strict(text);
  if (!value) return 0;
  if (auto manifest = wispkins::read_manifest(*value)) check(*manifest, nullptr);
  return 0;
}
