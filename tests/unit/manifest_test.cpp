/*
 * Follows a content manifest from JSON text to a checked value. read_manifest turns parsed JSON
 * into a Manifest and manifest_text writes it back as one line. signed_text lays the fields out as
 * the lines that the signature covers, and verify_manifest checks the signature against a public
 * key given in hex. The signature does not settle which names are acceptable or whether a field
 * hides a line break, so check_manifest_files is tested as a separate step, and shell_satisfies
 * compares version numbers on their own.
 */
#include "core/content/manifest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>

#include "support/test_signer.h"

namespace wispkins {
namespace {

// 64 hex digits, the length of a SHA-256 digest; no content has to match it. The parentheses
// matter, since braces would make a two-character string out of 64 and 'a'.
const std::string kDigestA(64, 'a');
const std::string kDigestB(64, 'b');

// A manifest that passes check_manifest_files but carries no signature. Tests that verify one must
// sign it first, and do so after their last change to a covered field.
Manifest sample() {
  Manifest m;
  m.content_version = 7;
  m.min_shell = "0.2.0";
  m.channel = "stable";
  m.base_url = "https://cdn.example/c/7/";
  m.files = {{"index.html", kDigestA, 120}, {"assets/app.js", kDigestB, 3400}};
  return m;
}

TEST(ManifestReader, ExactTypesAndRequiredKeys) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: reads
  };
  // The numbers are exact: 2.0 is refused although it is whole, and 18446744073709551616, one more
  // than a u64 holds, is parsed as a floating point number and refused as such. minShell, channel,
  // baseUrl, sig and a file's size may be left out, but a key that is present must have the right
  // type, so null is not the same as absent. Unknown keys are ignored.
  const Case cases[] = {
      {R"({"contentVersion":1,"files":[]})", nullptr},
      {R"({"contentVersion":18446744073709551615,"files":[{"path":"a","sha256":"x"}],"extra":[1,{}]})",
       nullptr},
      {R"({"files":[]})", "missing field `contentVersion`"},
      {R"({"contentVersion":1})", "missing field `files`"},
      {R"({"contentVersion":1.5,"files":[]})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"contentVersion":2.0,"files":[]})", "invalid type: floating point `2.0`, expected u64"},
      {R"({"contentVersion":-1,"files":[]})", "invalid value: integer `-1`, expected u64"},
      {R"({"contentVersion":"1","files":[]})", "invalid type: string \"1\", expected u64"},
      {R"({"contentVersion":null,"files":[]})", "invalid type: null, expected u64"},
      {R"({"contentVersion":18446744073709551616,"files":[]})",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {R"({"contentVersion":1,"files":[],"minShell":null})", "invalid type: null, expected a string"},
      {R"({"contentVersion":1,"files":[],"sig":5})", "invalid type: integer `5`, expected a string"},
      {R"({"contentVersion":1,"files":{}})", "invalid type: a map, expected a sequence"},
      {R"({"contentVersion":1,"files":["a"]})", "invalid type: string \"a\", expected struct FileEntry"},
      {R"({"contentVersion":1,"files":[{"sha256":"x"}]})", "missing field `path`"},
      {R"({"contentVersion":1,"files":[{"path":"a"}]})", "missing field `sha256`"},
      {R"({"contentVersion":1,"files":[{"path":"a","sha256":"x","size":-3}]})",
       "invalid value: integer `-3`, expected u64"},
      {R"({"contentVersion":1,"files":[{"path":"a","sha256":"x","size":"3"}]})",
       "invalid type: string \"3\", expected u64"},
      {R"({"contentVersion":1,"files":[],"sig":"a","sig":"b"})", "duplicate field `sig`"},
      {R"({"contentVersion":1,"files":[{"path":"a","path":"b","sha256":"x"}]})", "duplicate field `path`"},
      {R"([1])", "invalid type: a sequence, expected struct Manifest"},
  };
  for (const Case& c : cases) {
    // The lenient reader lets a repeated key through to read_manifest, which then names it; the
    // strict one would fail before the manifest code ran.
    auto lenient = parse_lenient(c.text);
    ASSERT_TRUE(lenient.has_value()) << c.text;
    auto read = read_manifest(*lenient);
    if (c.error == nullptr) {
      EXPECT_TRUE(read.has_value()) << c.text << ": " << read.error();
    } else {
      ASSERT_FALSE(read.has_value()) << c.text;
      EXPECT_EQ(read.error(), c.error) << c.text;
    }
    // A strictly read value gives the same verdict (a repeated key fails already at parsing).
    if (auto strict = parse_strict(c.text)) {
      EXPECT_EQ(read_manifest(*strict).has_value(), read.has_value()) << c.text;
    }
  }

  // The keys come in a different order from the stored form, because reading must not depend on
  // order.
  auto full =
      parse_strict(R"({"sig":"00","files":[{"size":5,"sha256":"d","path":"p"},{"path":"q","sha256":"e"}],)"
                   R"("baseUrl":"b","channel":"c","minShell":"1.0","contentVersion":3})");
  ASSERT_TRUE(full.has_value());
  auto m = read_manifest(*full);
  ASSERT_TRUE(m.has_value()) << m.error();
  // The second file has no size and reads as 0.
  EXPECT_EQ(*m, (Manifest{3, "1.0", "c", "b", {{"p", "d", 5}, {"q", "e", 0}}, "00"}));
}

TEST(ManifestReader, StoredFormIsOneOrderedLine) {
  Manifest m = sample();
  // A path with quotes shows that the writer escapes strings and does not just paste them in.
  m.files.push_back({"say \"hi\".txt", kDigestA, 0});
  m.sig = "ab";
  EXPECT_EQ(
      manifest_text(m),
      R"({"contentVersion":7,"minShell":"0.2.0","channel":"stable","baseUrl":"https://cdn.example/c/7/",)"
      R"("files":[{"path":"index.html","sha256":")" +
          kDigestA +
          R"(","size":120},)"
          R"({"path":"assets/app.js","sha256":")" +
          kDigestB +
          R"(","size":3400},)"
          R"({"path":"say \"hi\".txt","sha256":")" +
          kDigestA + R"(","size":0}],"sig":"ab"})");
  // Empty fields are written out, not skipped, so the stored form has the same keys for each
  // manifest.
  EXPECT_EQ(manifest_text(Manifest{}),
            R"({"contentVersion":0,"minShell":"","channel":"","baseUrl":"","files":[],"sig":""})");
  auto back = read_manifest(*parse_strict(manifest_text(m)));
  ASSERT_TRUE(back.has_value());
  // Reading the stored form back gives an equal value, sig included.
  EXPECT_EQ(*back, m);
}

TEST(HexDecode, PairsOfDigitsInEitherCase) {
  struct Case {
    std::string text;
    // nullopt means refused; an empty vector is the valid result for an empty text.
    std::optional<std::vector<uint8_t>> bytes;
  };
  // Two digits make a byte, so 00ff7A gives 00, ff, 7a and three digits are refused. A leading
  // space or plus sign, which a number parser might take, is refused as well. The last two rows
  // have an even count of bytes, so it is their content and not their length that fails.
  const Case cases[] = {
      {"", std::vector<uint8_t>{}},
      {"00ff7A", std::vector<uint8_t>{0x00, 0xff, 0x7a}},
      {"ABcd", std::vector<uint8_t>{0xab, 0xcd}},
      {"abc", std::nullopt},
      {"0g", std::nullopt},
      {" 0", std::nullopt},
      {"+1", std::nullopt},
      {"\xc3\xa9", std::nullopt},
      {std::string("0\0", 2), std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = hex_decode(c.text);
    if (c.bytes) {
      ASSERT_TRUE(got.has_value()) << c.text;
      EXPECT_EQ(*got, *c.bytes) << c.text;
    } else {
      EXPECT_FALSE(got.has_value()) << c.text;
    }
  }
}

TEST(SignedText, LinesInFixedOrderFilesByteSorted) {
  Manifest m;
  m.content_version = 10;
  m.min_shell = " 0.2 ";
  m.channel = "beta";
  m.base_url = "http://h/";
  // Byte order puts B (0x42) before a (0x61), a before the longer a/b, and the two-byte letter
  // last, because 0xc3 is compared as unsigned. The two entries named a come out as d2, then d5.
  // Fields are written as they stand, spaces of minShell included.
  m.files = {{"a/b", "d1", 1}, {"a", "d2", 22}, {"B", "d3", 0}, {"\xc3\xa9", "d4", 4}, {"a", "d5", 5}};
  EXPECT_EQ(signed_text(m),
            "v=10\nshell= 0.2 \nchannel=beta\nbase=http://h/\n"
            "B\td3\t0\na\td2\t22\na\td5\t5\na/b\td1\t1\n\xc3\xa9\td4\t4\n");
  m.files.clear();
  // Without files just the four header lines remain.
  EXPECT_EQ(signed_text(m), "v=10\nshell= 0.2 \nchannel=beta\nbase=http://h/\n");

  auto read = read_manifest(*parse_strict(R"({"contentVersion":0,"files":[{"path":"x","sha256":"y"}]})"));
  ASSERT_TRUE(read.has_value());
  // Fields that were absent are still signed, as empty values and a size of 0, so leaving one out
  // is the same as giving it empty.
  EXPECT_EQ(signed_text(*read), "v=0\nshell=\nchannel=\nbase=\nx\ty\t0\n");
}

TEST(ManifestSignature, EachCheckHasItsMessage) {
  const TestSigner& publisher = test_signer();
  Manifest m = sample();
  // Fills in m.sig, which the table below reads, so signing has to come first.
  publisher.sign(m);
  const std::string key = publisher.public_hex();
  // The text is 64 valid digits, so it passes the hex and length checks and fails at the curve.
  const std::string not_a_point = "02" + std::string(62, '0');  // y = 2 has no x on the curve

  struct Case {
    const char* name;
    std::string key;
    std::string sig;
    const char* error;
  };
  // The checks run in the order hex, length, curve, signature, and the rows are cut to reach one
  // at a time. A 63-digit key is odd and so not hex; a 62-digit key is good hex for 31 bytes and
  // fails on length. The signature goes the same way with 127 and 126 digits, and an empty one is
  // valid hex for no bytes.
  const Case cases[] = {
      {"good", key, m.sig, nullptr},
      {"upper-case signature", key,
       [&] {
         std::string s = m.sig;
         // The cast to unsigned char is needed because toupper is undefined for a negative char.
         for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return s;
       }(),
       nullptr},
      {"key not hex", "xyz" + key.substr(3), m.sig, "bad embedded pubkey"},
      {"key odd length", key.substr(1), m.sig, "bad embedded pubkey"},
      {"key too short", key.substr(2), m.sig, "pubkey must be 32 bytes"},
      {"key too long", key + "00", m.sig, "pubkey must be 32 bytes"},
      {"key not on the curve", not_a_point, m.sig, "signature error"},
      {"sig 127 digits", key, m.sig.substr(1), "manifest sig not hex"},
      {"sig with g", key, "g" + m.sig.substr(1), "manifest sig not hex"},
      {"sig 126 digits", key, m.sig.substr(2), "sig must be 64 bytes"},
      {"sig empty", key, "", "sig must be 64 bytes"},
      {"sig of another text", key, std::string(128, '1'), "manifest signature invalid"},
      {"another key", TestSigner(1).public_hex(), m.sig, "manifest signature invalid"},
  };
  for (const Case& c : cases) {
    // A copy, so one row's signature does not carry over to the next.
    Manifest probe = m;
    probe.sig = c.sig;
    auto status = verify_manifest(probe, c.key);
    if (c.error == nullptr) {
      EXPECT_TRUE(status.has_value()) << c.name << ": " << status.error();
    } else {
      ASSERT_FALSE(status.has_value()) << c.name;
      EXPECT_EQ(status.error(), c.error) << c.name;
    }
  }
}

TEST(ManifestSignature, CoversEveryFieldButNotTheListingOrder) {
  const TestSigner& publisher = test_signer();
  Manifest m = sample();
  publisher.sign(m);
  const std::string key = publisher.public_hex();

  // One change per covered field. The digest is signed as text and not as the bytes it stands for,
  // so 64 capital A's break the signature although they decode to the same value. Dropping or
  // adding a file changes the lines and breaks it too.
  const std::pair<const char*, std::function<void(Manifest&)>> changes[] = {
      {"contentVersion", [](Manifest& x) { x.content_version = 8; }},
      {"minShell", [](Manifest& x) { x.min_shell = "0.1.0"; }},
      {"channel", [](Manifest& x) { x.channel = "beta"; }},
      {"baseUrl", [](Manifest& x) { x.base_url = "https://evil.example/"; }},
      {"path", [](Manifest& x) { x.files[1].path = "assets/app2.js"; }},
      {"sha256", [](Manifest& x) { x.files[0].sha256 = kDigestB; }},
      {"sha256 case", [](Manifest& x) { x.files[0].sha256 = std::string(64, 'A'); }},
      {"size", [](Manifest& x) { x.files[0].size = 121; }},
      {"file dropped", [](Manifest& x) { x.files.pop_back(); }},
      {"file added",
       [](Manifest& x) {
         x.files.push_back({"extra.js", kDigestA, 1});
       }},
  };
  for (const auto& [name, change] : changes) {
    Manifest probe = m;
    change(probe);
    auto status = verify_manifest(probe, key);
    ASSERT_FALSE(status.has_value()) << name;
    // The message is checked as well, so a probe turned down for another reason, such as a
    // signature that is not hex, does not count.
    EXPECT_EQ(status.error(), "manifest signature invalid") << name;
  }

  Manifest reversed = m;
  std::reverse(reversed.files.begin(), reversed.files.end());
  // The signed text sorts the files by path, so the order in which they are listed does not
  // matter.
  EXPECT_TRUE(verify_manifest(reversed, key).has_value());

  json with_unknown = json::parse(manifest_text(m));
  // Keys that read_manifest does not know never reach the signed text, so a publisher can add some
  // without breaking the signature; nothing vouches for their values.
  with_unknown["releaseNotes"] = "shiny";
  with_unknown["files"][0]["mode"] = 420;
  auto read = read_manifest(with_unknown);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_TRUE(verify_manifest(*read, key).has_value());
}

TEST(ShellVersion, DottedNumbersCompareByPosition) {
  struct Case {
    const char* shell;
    const char* min;
    bool ok;
  };
  // Pieces are compared as numbers from the left and the first difference decides: 0.10 is above
  // 0.2.0 because 10 > 2, though as text it would sort lower, and 1.0 satisfies 0.99999. Missing,
  // empty and unreadable pieces count as 0, so 0.2 equals 0.2.0, "0..1" is 0.0.1, and 0.x.9 is
  // 0.0.9, which 0.2.0 satisfies.
  const Case cases[] = {
      {"0.2.0", "0.2.0", true},
      {"0.2.0", "0.2", true},
      {"0.2.0", "0.1.9", true},
      {"0.2.0", "0.2.0.0", true},
      {"0.2.0", "", true},
      {"0.2.0", "0.2.1", false},
      {"0.2.0", "0.10", false},
      {"0.2.0", "1", false},
      {"0.2.0", "+0.+2", true},
      {"0.2.0", "0.x.9", true},
      {"0.2.0", "0.2.0.1", false},
      {"0.0.0", "0..1", false},
      {"0.2.0", "0.18446744073709551616.5", true},  // an overflowing piece counts as 0
      {"1.0", "0.99999", true},
      {"", "0", true},
      {"", "0.0.1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(shell_satisfies(c.shell, c.min), c.ok) << c.shell << " vs " << c.min;
}

TEST(ManifestFiles, UnsafeNamesAreRefusedByName) {
  struct Case {
    std::string path;
    std::string sha256;
    const char* error;  // nullptr: accepted
  };
  // A piece is refused when it is exactly "..", so "..." and "a..b" pass. Empty pieces are refused
  // too, which covers a leading slash, a trailing one, a double one and the empty path.
  // Backslashes and control characters fail in the middle of a name as well, and the message shows
  // them escaped so that it stays on one line. A digest needs exactly 64 hex digits: the rows try
  // 63, 65, and 64 with a character that is no digit.
  const Case cases[] = {
      {"index.html", kDigestA, nullptr},
      {"assets/img/a.png", kDigestA, nullptr},
      {"...", kDigestA, nullptr},
      {"a..b/c", kDigestA, nullptr},
      {"x", std::string(64, 'F'), nullptr},  // upper case is hex; it simply never matches a download
      {"../x", kDigestA, "unsafe path in manifest: \"../x\""},
      {"a/../../x", kDigestA, "unsafe path in manifest: \"a/../../x\""},
      {"a/..", kDigestA, "unsafe path in manifest: \"a/..\""},
      {"/etc/passwd", kDigestA, "unsafe path in manifest: \"/etc/passwd\""},
      {"a//b", kDigestA, "unsafe path in manifest: \"a//b\""},
      {"a/", kDigestA, "unsafe path in manifest: \"a/\""},
      {"", kDigestA, "unsafe path in manifest: \"\""},
      {"..\\x", kDigestA, "unsafe path in manifest: \"..\\\\x\""},
      {std::string("a\0b", 3), kDigestA, "unsafe path in manifest: \"a\\u0000b\""},
      {"a\tb", kDigestA, "unsafe path in manifest: \"a\\tb\""},
      {"a\nb", kDigestA, "unsafe path in manifest: \"a\\nb\""},
      {"ok.js", kDigestA.substr(1), "bad sha256 for ok.js"},
      {"ok.js", kDigestA + "0", "bad sha256 for ok.js"},
      {"ok.js", "../" + kDigestA.substr(3), "bad sha256 for ok.js"},
      {"ok.js", kDigestA.substr(1) + "g", "bad sha256 for ok.js"},
  };
  for (const Case& c : cases) {
    Manifest m = sample();
    // The tested entry goes after two good ones, so the check has to look past the first file and
    // name the right one.
    m.files.push_back({c.path, c.sha256, 1});
    auto status = check_manifest_files(m);
    if (c.error == nullptr) {
      EXPECT_TRUE(status.has_value()) << c.path << ": " << status.error();
    } else {
      ASSERT_FALSE(status.has_value()) << c.path;
      EXPECT_EQ(status.error(), c.error);
    }
  }
  // An empty list of files is not an error here, and neither are the empty fields.
  EXPECT_TRUE(check_manifest_files(Manifest{}).has_value());
}

TEST(ManifestFiles, LineBreakInAFieldIsRefusedByName) {
  struct Case {
    // A pointer to member lets one table put its value into a different field for each row.
    std::string Manifest::*field;
    std::string value;
    const char* error;
  };
  // In the signed text a newline ends a line, so minShell "0.1\nchannel=x" would read there as two
  // lines. A tab separates columns in the file lines alone, which is why it is allowed in these
  // fields and refused in a path.
  const Case cases[] = {
      {&Manifest::min_shell, "0.1\nchannel=x", "line break in manifest minShell: \"0.1\\nchannel=x\""},
      {&Manifest::channel, "\n", "line break in manifest channel: \"\\n\""},
      {&Manifest::base_url, "http://h/\n", "line break in manifest baseUrl: \"http://h/\\n\""},
      // Other control characters do not break the line structure of the signed text.
      {&Manifest::channel, "a\tb", nullptr},
      {&Manifest::base_url, "http://h/\r", nullptr},
  };
  for (const Case& c : cases) {
    Manifest m = sample();
    m.*(c.field) = c.value;
    auto status = check_manifest_files(m);
    if (c.error == nullptr) {
      EXPECT_TRUE(status.has_value()) << c.value << ": " << status.error();
    } else {
      ASSERT_FALSE(status.has_value()) << c.value;
      EXPECT_EQ(status.error(), c.error);
    }
  }
}

// Two different manifests with one signed text share one signature; the one whose fields carry the extra
// line breaks or tabs must be the one refused.
TEST(ManifestFiles, ManifestPosingAsAnotherSignedTextIsRefused) {
  Manifest plain = sample();
  plain.base_url = "http://h/";
  plain.files = {{"a", kDigestA, 1}, {"b", kDigestA, 2}};

  Manifest in_base = plain;
  in_base.base_url = "http://h/\na\t" + kDigestA + "\t1";
  in_base.files = {{"b", kDigestA, 2}};

  // Here one path holds the line of a, a newline and the name b, and b's own digest and size
  // complete the second line.
  Manifest in_path = plain;
  in_path.files = {{"a\t" + kDigestA + "\t1\nb", kDigestA, 2}};

  // The honest manifest must pass, or the refusals below could come from something the three have
  // in common.
  ASSERT_TRUE(check_manifest_files(plain).has_value());
  for (const Manifest* forged : {&in_base, &in_path}) {
    // Equal signed texts mean that verify_manifest cannot tell these from the plain manifest, so
    // the refusal has to come from check_manifest_files.
    ASSERT_EQ(signed_text(*forged), signed_text(plain));
    EXPECT_FALSE(check_manifest_files(*forged).has_value());
  }
}

}  // namespace
}  // namespace wispkins
