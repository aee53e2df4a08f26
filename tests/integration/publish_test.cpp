// The publisher tool run as a real process in temporary directories.
#ifdef WISPKINS_PUBLISH_BIN

#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/hex.h"
#include "base/json_readers.h"
#include "core/content/manifest.h"
#include "core/content/store.h"
#include "support/files.h"

namespace fs = std::filesystem;

namespace {

using wispkins::test::read_file;
using wispkins::test::TempDir;
using wispkins::test::write_file;

// Outcome of one finished child process. The -1 stays only until run_program fills it in;
// afterwards code is the exit status, or 128 plus the signal number.
struct Proc {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs a program with the given arguments and standard input, in `cwd`, with umask 0 so that file modes
// come from the program itself.
Proc run_program(const std::vector<std::string>& argv, const fs::path& cwd, const std::string& input = "") {
  // The redirected streams live in a directory of their own, so a test that lists `cwd` afterwards
  // sees just what the program under test left there.
  TempDir io;
  write_file(io / "in", input);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::umask(0);
    // Every failure before the program starts ends in exit code 127, as in a shell. _exit is used
    // because the child is a copy of the test process and must not run its exit handlers or flush
    // its buffers a second time.
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    // Plain files take the place of pipes, so the child can write any amount of output without
    // blocking while the parent sits in waitpid. They are opened after the chdir, so the path of
    // `io` must not depend on the old working directory.
    int in = ::open((io / "in").c_str(), O_RDONLY);
    int out = ::open((io / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open((io / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // execvp wants an array of mutable char pointers that ends in a null pointer. The pointers
    // refer to the strings in `argv`, which stay alive in the child's copy of memory until exec
    // replaces it.
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  Proc run;
  // A child killed by a signal has no exit status, so the signal is mapped the way shells do it:
  // SIGKILL, number 9, gives 137. A crash can therefore not pass for the tool's own codes 0, 1 and
  // 2.
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Read after waitpid has returned, when the child has written everything it will write.
  run.out = read_file(io / "out");
  run.err = read_file(io / "err");
  return run;
}

Proc tool(const std::vector<std::string>& args, const fs::path& cwd, const std::string& input = "") {
  // The binary's path becomes argv[0]. A relative path with a slash in it would be looked up from
  // `cwd`, since the child changes directory before it executes the program.
  std::vector<std::string> argv{WISPKINS_PUBLISH_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, cwd, input);
}

std::string hex_to_bytes(const std::string& hex) {
  // Invalid hexadecimal gives an empty string, the same as empty input. Callers here write the
  // result to a file for openssl, which then rejects the file.
  const auto bytes = wispkins::hex_decode(hex);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

bool is_lower_hex(const std::string& text, size_t digits) {
  // regex_match must cover the whole text, so a trailing line feed, an upper-case digit or one
  // digit too many all make this false.
  return std::regex_match(text, std::regex("[0-9a-f]{" + std::to_string(digits) + "}"));
}

std::string first_line(const std::string& text) {
  // Without a line feed find returns npos and substr keeps the whole text, so a one-line text
  // works with or without its line ending.
  return text.substr(0, text.find('\n'));
}

// ---- Independent Ed25519 (openssl) ----

// Derives the public key from a 32-byte seed through a PKCS#8 private key, without libsodium.
std::string openssl_public_from_seed(const TempDir& dir, const std::string& seed_hex) {
  // A fixed header of 16 bytes goes in front of the 32 seed bytes, which makes a 48-byte key file.
  // The file stays in `dir`, so a test that lists the directory has to leave it out.
  write_file(dir / "seed.der", hex_to_bytes("302e020100300506032b657004220420" + seed_hex));
  Proc run = run_program({"openssl", "pkey", "-inform", "DER", "-in", "seed.der", "-pubout", "-outform",
                          "DER", "-out", "pub-from-seed.der"},
                         dir.path());
  // Failures come back as text instead of a key. The caller compares the result with 64
  // hexadecimal digits, so the comparison fails and prints the reason.
  if (run.code != 0) return "openssl failed: " + run.err;
  std::string der = read_file(dir / "pub-from-seed.der");
  // The public key file has 12 header bytes and then the 32 bytes of the key, 44 in all. Dropping
  // the first 12 leaves the raw key, in the same 64-digit form the tool prints.
  return der.size() == 44 ? wispkins::hex_encode(der.substr(12)) : "unexpected DER";
}

// True when openssl accepts `signature_hex` over `message` for the raw 32-byte public key.
bool openssl_verifies(const TempDir& dir, const std::string& public_hex, const std::string& message,
                      const std::string& signature_hex) {
  // The reverse of openssl_public_from_seed: the same 12-byte header is put back in front of the
  // raw key so that openssl can read it.
  write_file(dir / "pub.der", hex_to_bytes("302a300506032b6570032100" + public_hex));
  write_file(dir / "msg", message);
  write_file(dir / "sig", hex_to_bytes(signature_hex));
  Proc run = run_program({"openssl", "pkeyutl", "-verify", "-pubin", "-inkey", "pub.der", "-keyform", "DER",
                          "-rawin", "-in", "msg", "-sigfile", "sig"},
                         dir.path());
  // A false result also covers an openssl that is absent or cannot read its input. It proves a
  // rejected signature only beside a true result for the same key and signature, which is how the
  // signing test uses it.
  return run.code == 0;
}

// ---- keygen / pubkey ----

TEST(PublishTool, KeygenCreatesAPrivateKeyOnceAndPubkeyRepeatsIt) {
  TempDir dir;
  Proc made = tool({"keygen", "dev.key"}, dir.path());
  ASSERT_EQ(made.code, 0) << made.err;
  const std::string public_hex = first_line(made.out);
  EXPECT_TRUE(is_lower_hex(public_hex, 64)) << made.out;
  // The public key and one line feed are the entire standard output, so a script can capture it
  // without parsing.
  EXPECT_EQ(made.out, public_hex + "\n");

  struct stat info {};
  ASSERT_EQ(::stat((dir / "dev.key").c_str(), &info), 0);
  // The mask 07777 strips the file type bits and keeps the permission, set-id and sticky bits, so
  // an unexpected special bit fails the check too.
  EXPECT_EQ(info.st_mode & 07777, 0600u) << "made with umask 0, so the mode is the tool's own";
  // The whole file is kept, line ending included, so that the refused second keygen can be checked
  // byte for byte.
  const std::string secret = read_file(dir / "dev.key");
  // This has to hold before the searches below: an empty first line would be found at position 0
  // of any output and give a misleading failure.
  ASSERT_TRUE(is_lower_hex(first_line(secret), 64)) << secret;
  EXPECT_EQ(made.out.find(first_line(secret)), std::string::npos) << "the secret is never printed";
  EXPECT_EQ(made.err.find(first_line(secret)), std::string::npos);

  // An independent Ed25519 implementation derives the same public key from the stored seed.
  EXPECT_EQ(openssl_public_from_seed(dir, first_line(secret)), public_hex);

  // pubkey works from the stored file alone, so equal output shows that the file holds the key
  // that keygen announced.
  Proc again = tool({"pubkey", "dev.key"}, dir.path());
  EXPECT_EQ(again.code, 0);
  EXPECT_EQ(again.out, public_hex + "\n");

  // Running keygen again on an existing name is a refusal with code 1, not a usage error with code
  // 2, because the command line itself is well formed.
  Proc refused = tool({"keygen", "dev.key"}, dir.path());
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.err.find("already exists"), std::string::npos) << refused.err;
  EXPECT_EQ(read_file(dir / "dev.key"), secret) << "an existing key is never overwritten without --force";

  Proc forced = tool({"keygen", "dev.key", "--force"}, dir.path());
  ASSERT_EQ(forced.code, 0) << forced.err;
  // A fresh key has to differ from the first one. The pubkey call that follows then ties the new
  // output to the new file contents.
  EXPECT_NE(first_line(forced.out), public_hex);
  EXPECT_EQ(tool({"pubkey", "dev.key"}, dir.path()).out, forced.out);
  // The mode is read again because --force puts a new file under the name, and that file needs its
  // own 0600.
  ASSERT_EQ(::stat((dir / "dev.key").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  // The key is written beside its final name and moved into place: nothing else is left behind.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    names.push_back(entry.path().filename().string());
  // The openssl helpers write these names into the same directory. They belong to the test and are
  // dropped before the listing is judged.
  std::erase_if(names, [](const std::string& name) {
    return name.ends_with(".der") || name == "msg" || name == "sig";
  });
  // Directory iteration has no defined order, which does not matter here because a single name is
  // expected.
  EXPECT_EQ(names, std::vector<std::string>{"dev.key"});
}

TEST(PublishTool, KeygenRefusesToFollowAnExistingSymlinkOrDirectory) {
  TempDir dir;
  fs::create_directory(dir / "taken");
  // The link dangles, since "elsewhere" is never created. An existence test that follows links
  // would report nothing there, so this case passes only if the link itself counts as taken.
  fs::create_symlink(dir / "elsewhere", dir / "link.key");
  for (std::string name : {"taken", "link.key"}) {
    Proc run = tool({"keygen", name}, dir.path());
    EXPECT_EQ(run.code, 1) << name;
    EXPECT_NE(run.err.find("already exists"), std::string::npos) << run.err;
  }
  EXPECT_FALSE(fs::exists(dir / "elsewhere")) << "the key never lands at a symlink's target";
}

TEST(PublishTool, PubkeyReadsOnlyWellFormedKeyFiles) {
  TempDir dir;
  Proc made = tool({"keygen", "good.key"}, dir.path());
  ASSERT_EQ(made.code, 0);
  const std::string seed = first_line(read_file(dir / "good.key"));
  const std::string public_hex = first_line(made.out);
  // Each row is a complete key file and the exit code pubkey must give for it. The failing rows
  // are built from the good seed, so each departs from a valid file in one respect: the "zz" row,
  // for instance, keeps the length of 64 characters and breaks only the digits.
  struct Case {
    std::string content;
    int code;
  } cases[] = {
      {seed, 0},                                // no final line feed
      {seed + "\r\n", 0},                       // edited on another system
      {seed + public_hex + "\n", 0},            // the 64-byte secret-key form
      {seed + std::string(64, '0') + "\n", 1},  // public half does not match the seed
      {seed.substr(0, 63) + "\n", 1},           // odd number of digits
      {seed.substr(0, 62) + "\n", 1},           // 31 bytes
      {seed.substr(0, 62) + "zz\n", 1},         // not hexadecimal
      {"", 1},
  };
  for (const auto& c : cases) {
    // The same name is rewritten for each row, so the content is all that changes between runs.
    write_file(dir / "k", c.content);
    Proc run = tool({"pubkey", "k"}, dir.path());
    EXPECT_EQ(run.code, c.code) << c.content << run.err;
    // Every accepted form has to yield the same public key as the original file. A rejected one
    // has to name the tool and the command in its message.
    if (c.code == 0)
      EXPECT_EQ(run.out, public_hex + "\n");
    else
      EXPECT_NE(run.err.find("wispkins-publish pubkey: "), std::string::npos) << run.err;
  }
  // A key file that cannot be read gives 1, like a malformed one. Code 2 is kept for mistakes on
  // the command line.
  EXPECT_EQ(tool({"pubkey", "missing.key"}, dir.path()).code, 1);
}

TEST(PublishTool, UsageErrorsExitWithTwoAndHelpWithZero) {
  TempDir dir;
  // One command line per row. Requests for help succeed and print to standard output, while errors
  // print to standard error, so the exit code also tells which stream to search.
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string expected;  // in stdout for 0, in stderr otherwise
  } cases[] = {
      {{}, 2, "missing command"},
      {{"frobnicate"}, 2, "unknown command"},
      {{"keygen"}, 2, "missing KEYFILE"},
      {{"keygen", "a", "b"}, 2, "unexpected operand 'b'"},
      {{"keygen", "a", "--bogus"}, 2, "unknown option --bogus"},
      {{"keygen", "a", "--force=yes"}, 2, "takes no value"},
      {{"--help"}, 0, "keygen"},
      {{"help", "pubkey"}, 0, "Usage: wispkins-publish pubkey"},
      {{"keygen", "--help"}, 0, "Usage: wispkins-publish keygen"},
      {{"pubkey", "-h"}, 0, "Usage: wispkins-publish pubkey"},
  };
  for (const auto& c : cases) {
    Proc run = tool(c.args, dir.path());
    // The first argument labels a failure. The first row has no arguments, so indexing it without
    // this test would read past the end.
    std::string where = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(run.code, c.code) << where << run.err;
    EXPECT_NE((c.code == 0 ? run.out : run.err).find(c.expected), std::string::npos)
        << where << run.out << run.err;
  }
  // Three of the rows give keygen the file name "a" together with a bad operand or option. The
  // file must still be absent, so the whole command line is checked before a key is written.
  EXPECT_FALSE(fs::exists(dir / "a")) << "a usage error creates nothing";
}

// ---- sign / verify ----

// Content with names that sort differently byte by byte than by eye, an empty file and nested files.
const std::vector<std::pair<std::string, std::string>> sample_files = {
    {"index.html", "<!doctype html><title>w</title>"},
    {"assets/app.js", "console.log(1)\n"},
    {"B.txt", "upper"},
    {"a/b", "nested"},
    {"a-b", "dash"},
    {"empty.bin", ""},
    {".well-known/x.json", "{}"},
    {"sub/manifest.json", "{\"only\":\"the top-level name is reserved\"}"},
};
// Order by byte value: '.' is 0x2e, 'B' is 0x42 and 'a' is 0x61. "a-b" comes before "a/b" because
// '-' is 0x2d and '/' is 0x2f, and "a/b" comes before "assets" because '/' is below 's'. A change
// to sample_files has to be repeated here and in the tests that expect 8 files.
const std::vector<std::string> sample_paths_sorted = {
    ".well-known/x.json", "B.txt",     "a-b",        "a/b",
    "assets/app.js",      "empty.bin", "index.html", "sub/manifest.json"};

// `variant` is appended to index.html alone, so two calls with different variants produce folders
// that differ in one hash and one size. Files outside the sample that are already in `dir` are
// left there.
void make_content(const fs::path& dir, const std::string& variant = "") {
  for (const auto& [path, bytes] : sample_files)
    write_file(dir / path, bytes + (path == "index.html" ? variant : ""));
}

// Goes through the same two steps as a reader of manifests, strict JSON first and then the
// manifest's shape. A failure is recorded with EXPECT and an empty manifest is returned, because
// ASSERT cannot be used in a function that returns a value.
wispkins::Manifest parse_manifest(const std::string& text) {
  auto value = wispkins::parse_strict(text);
  EXPECT_TRUE(value.has_value()) << text;
  if (!value) return {};
  auto manifest = wispkins::read_manifest(*value);
  // The streamed message is evaluated only when the check fails, so error() is not called on a
  // result that holds a manifest.
  EXPECT_TRUE(manifest.has_value()) << manifest.error();
  return manifest ? *manifest : wispkins::Manifest{};
}

// googletest builds a new fixture for each test, so each one starts with its own directory, its
// own key pair in pub.key and the eight sample files in content. Tests may edit or delete these
// freely.
class Signing : public ::testing::Test {
 protected:
  void SetUp() override {
    Proc made = tool({"keygen", "pub.key"}, dir.path());
    // A fatal failure in SetUp makes googletest skip the test body, so no test runs with an empty
    // public_hex.
    ASSERT_EQ(made.code, 0) << made.err;
    public_hex = first_line(made.out);
    make_content(dir / "content");
  }
  // Signs content as version 7 with fixed option values and returns the run, with the manifest on
  // its standard output. `extra` goes at the end of the command line.
  Proc sign(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"sign",      "content", "--key",       "pub.key",
                                  "--version", "7",       "--base-url",  "http://127.0.0.1:9/v7/",
                                  "--channel", "stable",  "--min-shell", "0.2.0"};
    args.insert(args.end(), extra.begin(), extra.end());
    return tool(args, dir.path());
  }
  TempDir dir;
  // The 64 lower-case digits that keygen printed, without the line feed. It is the form that both
  // --pubkey and verify_manifest take.
  std::string public_hex;
};

TEST_F(Signing, SignedManifestIsWhatTheShellAndAnIndependentVerifierAccept) {
  Proc signed_run = sign();
  ASSERT_EQ(signed_run.code, 0) << signed_run.err;
  const wispkins::Manifest manifest = parse_manifest(signed_run.out);
  // Parsing and printing again must give the same bytes. Different spacing, another key order or a
  // field the parser drops would show up here.
  EXPECT_EQ(signed_run.out, wispkins::manifest_text(manifest) + "\n")
      << "printed in the stored one-line form";
  EXPECT_EQ(manifest.content_version, 7u);
  EXPECT_EQ(manifest.min_shell, "0.2.0");
  EXPECT_EQ(manifest.channel, "stable");
  EXPECT_EQ(manifest.base_url, "http://127.0.0.1:9/v7/");
  std::vector<std::string> paths;
  // Hash and size are recomputed from the files on disk, so the manifest is compared with the
  // content and not with values the tool reported itself.
  for (const auto& file : manifest.files) {
    paths.push_back(file.path);
    const std::string bytes = read_file(dir / "content" / file.path);
    EXPECT_EQ(file.sha256, wispkins::sha256_hex(bytes)) << file.path;
    EXPECT_EQ(file.size, bytes.size()) << file.path;
  }
  // The tool must list the files in byte order whatever order the directory walk gave them. The
  // table below relies on this when it picks files by index.
  EXPECT_EQ(paths, sample_paths_sorted);

  EXPECT_TRUE(wispkins::verify_manifest(manifest, public_hex).has_value());
  // These are the exact bytes the signature covers. Checking them with openssl ties the signature
  // to plain Ed25519 over this text, apart from the project's own verifier.
  const std::string text = wispkins::signed_text(manifest);
  EXPECT_TRUE(openssl_verifies(dir, public_hex, text, manifest.sig));
  std::string altered = text;
  // One flipped bit in the middle is enough to void the signature. It also shows that the openssl
  // helper can say no, after the line above has shown that it can say yes.
  altered[altered.size() / 2] ^= 1;
  EXPECT_FALSE(openssl_verifies(dir, public_hex, altered, manifest.sig));

  // The shell sorts before it checks, so the publisher's order does not matter.
  wispkins::Manifest reversed = manifest;
  std::ranges::reverse(reversed.files);
  EXPECT_TRUE(wispkins::verify_manifest(reversed, public_hex).has_value());

  // One row per signed field, each changed on its own. A lambda without captures converts to the
  // plain function pointer. Index 1 is B.txt, so "C.txt" keeps its place in the order and nothing
  // but the name differs. The hash change swaps one digit for '0' or '1', whichever is different,
  // so the value stays valid hexadecimal.
  struct Change {
    const char* what;
    void (*apply)(wispkins::Manifest&);
  } changes[] = {
      {"version", [](wispkins::Manifest& m) { m.content_version += 1; }},
      {"minShell", [](wispkins::Manifest& m) { m.min_shell = "0.2.1"; }},
      {"channel", [](wispkins::Manifest& m) { m.channel = "beta"; }},
      {"baseUrl", [](wispkins::Manifest& m) { m.base_url = "http://127.0.0.1:9/evil/"; }},
      {"path", [](wispkins::Manifest& m) { m.files[1].path = "C.txt"; }},
      {"sha256",
       [](wispkins::Manifest& m) { m.files[0].sha256[5] = m.files[0].sha256[5] == '0' ? '1' : '0'; }},
      {"size", [](wispkins::Manifest& m) { m.files[2].size += 1; }},
  };
  for (const auto& change : changes) {
    // Each row starts from a new copy of the good manifest, so changes do not add up.
    wispkins::Manifest tampered = manifest;
    change.apply(tampered);
    auto checked = wispkins::verify_manifest(tampered, public_hex);
    // Fatal on purpose: the next check calls error(), which is not allowed on a result that holds
    // a value.
    ASSERT_FALSE(checked.has_value()) << change.what;
    EXPECT_EQ(checked.error(), "manifest signature invalid") << change.what;
    // The same tampered manifest goes through the command line as well, with "-" for standard
    // input, so the library and the tool have to agree on the reason.
    Proc verified =
        tool({"verify", "-", "--pubkey", public_hex}, dir.path(), wispkins::manifest_text(tampered));
    EXPECT_EQ(verified.code, 1) << change.what;
    EXPECT_NE(verified.err.find("manifest signature invalid"), std::string::npos) << verified.err;
  }
}

TEST_F(Signing, VerifyAnswersWithTheShellsReasonAndExitCode) {
  Proc signed_run = sign();
  ASSERT_EQ(signed_run.code, 0) << signed_run.err;
  const std::string good = signed_run.out;
  const wispkins::Manifest manifest = parse_manifest(good);
  // Replaces the signature and leaves every signed field alone, so a failure in these rows comes
  // from the form of the signature.
  auto with_sig = [&](const std::string& sig) {
    wispkins::Manifest copy = manifest;
    copy.sig = sig;
    return wispkins::manifest_text(copy);
  };
  Proc other = tool({"keygen", "other.key"}, dir.path());
  const std::string other_hex = first_line(other.out);
  // Upper-case digits denote the same key bytes. The "upper-case key" row shows that --pubkey
  // accepts both spellings.
  std::string upper_hex = public_hex;
  std::ranges::transform(upper_hex, upper_hex.begin(),
                         [](char c) { return static_cast<char>(std::toupper(c)); });

  // A signature is 64 bytes or 128 digits. 126 digits decode to 63 bytes and fail on length; 127
  // digits cannot be paired and fail as hexadecimal; an empty signature decodes to nothing and
  // fails on length again. A bad manifest or signature exits with 1, while a malformed --pubkey is
  // a usage error and exits with 2.
  struct Case {
    const char* name;
    std::string input;
    std::string pubkey;
    int code;
    std::string expected;  // stdout for 0, stderr otherwise
  } cases[] = {
      {"signed", good, public_hex, 0, "ok\n"},
      {"upper-case key", good, upper_hex, 0, "ok\n"},
      {"other key", good, other_hex, 1, "manifest signature invalid"},
      {"126 digits", with_sig(manifest.sig.substr(0, 126)), public_hex, 1, "sig must be 64 bytes"},
      {"127 digits", with_sig(manifest.sig.substr(0, 127)), public_hex, 1, "manifest sig not hex"},
      {"letter g", with_sig("g" + manifest.sig.substr(1)), public_hex, 1, "manifest sig not hex"},
      {"unsigned", with_sig(""), public_hex, 1, "sig must be 64 bytes"},
      {"not JSON", "{\"contentVersion\":", public_hex, 1, "is not JSON"},
      {"repeated key", "{\"contentVersion\":1,\"contentVersion\":1,\"files\":[]}", public_hex, 1,
       "is not JSON"},
      {"no files", "{\"contentVersion\":1}", public_hex, 1, "is not a manifest"},
      {"short key", good, public_hex.substr(1), 2, "--pubkey must be 64 hexadecimal digits"},
      {"non-hex key", good, "x" + public_hex.substr(1), 2, "--pubkey must be 64 hexadecimal digits"},
  };
  for (const auto& c : cases) {
    write_file(dir / "m.json", c.input);
    // Each row runs twice, once from a file and once from standard input, and both must give the
    // same answer.
    for (const std::string source : {"m.json", "-"}) {
      // Standard input stays empty for the file run, so that run cannot succeed by reading the
      // wrong source.
      Proc run = tool({"verify", source, "--pubkey", c.pubkey}, dir.path(), source == "-" ? c.input : "");
      EXPECT_EQ(run.code, c.code) << c.name << " " << source << run.err;
      if (c.code == 0)
        EXPECT_EQ(run.out, c.expected) << c.name;
      else
        EXPECT_NE(run.err.find(c.expected), std::string::npos) << c.name << " " << source << ": " << run.err;
    }
  }
  // m.json still holds the good manifest from the last row, so the missing --pubkey is the sole
  // reason for code 2. An absent file with a proper command line gives 1.
  EXPECT_EQ(tool({"verify", "m.json"}, dir.path()).code, 2);
  EXPECT_EQ(tool({"verify", "absent.json", "--pubkey", public_hex}, dir.path()).code, 1);
}

TEST_F(Signing, RefusesContentTheShellCouldNotServe) {
  // Each row adds one fault to a folder that is otherwise publishable and names a piece of the
  // expected message. For file names the message has to point at the offending character or byte,
  // so that the author can find it.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string expected;
  } cases[] = {
      {"symlink", [](const fs::path& d) { fs::create_symlink("index.html", d / "link.html"); },
       "symlink link.html"},
      {"symlinked directory", [](const fs::path& d) { fs::create_directory_symlink("..", d / "up"); },
       "symlink up"},
      {"fifo", [](const fs::path& d) { ::mkfifo((d / "pipe").c_str(), 0600); }, "special file pipe"},
      {"space", [](const fs::path& d) { write_file(d / "a b.html", "x"); }, "a b.html: a space"},
      {"percent", [](const fs::path& d) { write_file(d / "x%20.js", "x"); }, "'%'"},
      {"query", [](const fs::path& d) { write_file(d / "q?.js", "x"); }, "'?'"},
      {"fragment", [](const fs::path& d) { write_file(d / "deep/h#.js", "x"); }, "deep/h#.js"},
      {"backslash", [](const fs::path& d) { write_file(d / "back\\slash.js", "x"); }, "'\\'"},
      {"non-ASCII", [](const fs::path& d) { write_file(d / "caf\xc3\xa9.png", "x"); }, "byte 0xc3"},
      {"line feed", [](const fs::path& d) { write_file(d / "two\nlines", "x"); }, "byte 0x0a"},
      {"reserved", [](const fs::path& d) { write_file(d / "manifest.json", "{}"); }, "reserved"},
      {"empty",
       [](const fs::path& d) {
         // Takes away index.html too, leaving a folder that holds a directory and no file.
         // Directories alone do not count as content.
         fs::remove_all(d);
         fs::create_directories(d / "only-dirs");
       },
       "no files"},
  };
  for (const auto& c : cases) {
    fs::path content = dir / "bad";
    // Clearing the folder first keeps the faults of earlier rows out, so each message is caused by
    // its own row. The "up" link points back at the folder's own parent, so a walk that followed
    // it would go round in circles.
    fs::remove_all(content);
    write_file(content / "index.html", "x");
    c.make(content);
    Proc run =
        tool({"sign", "bad", "--key", "pub.key", "--version", "1", "--base-url", "http://h/v1/"}, dir.path());
    EXPECT_EQ(run.code, 1) << c.name;
    // A refused run prints nothing to standard output, so a caller that redirects it into a file
    // does not end up with part of a manifest.
    EXPECT_EQ(run.out, "") << c.name;
    EXPECT_NE(run.err.find(c.expected), std::string::npos) << c.name << ": " << run.err;
  }
}

TEST_F(Signing, SignRefusesBadValuesAsUsageErrors) {
  // Each row gives one option with a bad value, and `extra` is the option name followed by that
  // value. 18446744073709551616 is 2 to the power 64, one more than a 64-bit unsigned number can
  // hold, so it must be refused and not wrap to 0.
  struct Case {
    std::vector<std::string> extra;
    std::string expected;
  } cases[] = {
      {{"--version", "0"}, "--version"},
      {{"--version", "x7"}, "--version"},
      {{"--version", "-1"}, "--version"},
      {{"--version", "18446744073709551616"}, "--version"},
      {{"--min-shell", "1..2"}, "--min-shell"},
      {{"--min-shell", "v1"}, "--min-shell"},
      {{"--base-url", "ftp://h/v7/"}, "--base-url"},
      {{"--base-url", "http://h/v7/\nbase=http://evil/"}, "--base-url"},
      {{"--channel", "../x"}, "channel names"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"sign", "content", "--key", "pub.key"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    for (const char* needed : {"--version", "--base-url", "--min-shell", "--channel"}) {
      // Fills in a valid value for each option the row leaves out. No option is given twice, so
      // the result does not depend on how repeated options are resolved.
      if (std::ranges::find(c.extra, std::string(needed)) == c.extra.end()) {
        args.push_back(needed);
        args.push_back(std::string(needed) == "--version"    ? "7"
                       : std::string(needed) == "--base-url" ? "http://h/v7/"
                       : std::string(needed) == "--channel"  ? "stable"
                                                             : "0.2.0");
      }
    }
    Proc run = tool(args, dir.path());
    // Index 1 is the bad value, which identifies the row in a failure.
    EXPECT_EQ(run.code, 2) << c.extra[1] << run.err;
    EXPECT_NE(run.err.find(c.expected), std::string::npos) << run.err;
  }
  // The command is complete apart from --key, and that absence is a usage error as well.
  Proc no_key = tool({"sign", "content", "--version", "7", "--base-url", "http://h/v7/"}, dir.path());
  EXPECT_EQ(no_key.code, 2);
  EXPECT_NE(no_key.err.find("missing --key"), std::string::npos);
}

// ---- budgets and the start page ----

std::string be32(uint32_t v) {
  // Most significant byte first. Each cast keeps the low 8 bits of the shifted value: 4000 is
  // 0x0fa0 and becomes 00 00 0f a0.
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}
std::string le16(uint32_t v) {
  // Least significant byte first: 4097 is 0x1001 and becomes 01 10. Values above 65535 lose their
  // upper bits.
  return {static_cast<char>(v), static_cast<char>(v >> 8)};
}
std::string le24(uint32_t v) {
  // Three bytes, least significant first: 2999 is 0x0bb7 and becomes b7 0b 00.
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16)};
}
// The first bytes of an image of the given size in each format the publisher reads; the rest does not matter.
std::string png_head(uint32_t w, uint32_t h) {
  // The 13 is the length of the header's data: four bytes of width, four of height and the five
  // zero bytes at the end.
  return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(w) + be32(h) + std::string(5, '\0');
}
std::string gif_head(uint32_t w, uint32_t h) {
  // Width comes before height, each in two bytes, straight after the six-character signature.
  return "GIF89a" + le16(w) + le16(h) + std::string(3, '\0');
}
// The literals contain zero bytes, so their lengths of 20 and 5 are passed explicitly; without
// them the strings would end at the first zero. substr(2) keeps the low two bytes of be32, which
// gives a 16-bit big-endian number.
std::string jpeg_head(uint32_t w, uint32_t h) {
  // SOI, an APP0 segment of 16 bytes, then the baseline frame header with height before width.
  return std::string("\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20) +
         std::string("\xff\xc0\x00\x11\x08", 5) + be32(h).substr(2) + be32(w).substr(2) +
         std::string(10, '\0');
}
std::string webp_head(uint32_t w, uint32_t h) {
  // This format stores each dimension less one, so 3000 is written as 2999. A size of 0 would wrap
  // round and must not be passed.
  return "RIFF" + std::string(4, '\0') + "WEBPVP8X" + std::string(8, '\0') + le24(w - 1) + le24(h - 1);
}

TEST_F(Signing, PublishWarnsAboutAssetsOverTheBudget) {
  // The sizes lie on both sides of the limits. A file of exactly 1024 * 1024 bytes passes. An
  // image is counted at four bytes per pixel: 4000 * 3000 * 4 is 48000000 bytes, or 45.8 MB. 2048
  // * 2048 pixels make exactly 16 MB and pass, while 4097 * 1025 are 5121 pixels more and draw a
  // warning. The last row shows that the name alone does not make a file an image.
  struct Case {
    std::string name;
    std::string bytes;
    std::string warning;  // empty: no warning for this file
  } cases[] = {
      {"big.bin", std::string(1536 * 1024, 'x'), "big.bin is 1.5 MB, over the budget of 1.0 MB for one file"},
      {"small.bin", std::string(1024 * 1024, 'x'), ""},
      {"huge.png", png_head(4000, 3000), "huge.png is an image of 4000x3000 pixels: shown, it takes 45.8 MB"},
      {"fits.png", png_head(2048, 2048), ""},
      {"wide.gif", gif_head(4097, 1025), "wide.gif is an image of 4097x1025 pixels"},
      {"photo.jpg", jpeg_head(6000, 4000), "photo.jpg is an image of 6000x4000 pixels"},
      {"thumb.jpg", jpeg_head(300, 200), ""},
      {"scene.webp", webp_head(3000, 3000), "scene.webp is an image of 3000x3000 pixels"},
      {"not-an-image.png", "PNG? no", ""},
  };
  // All files are added to the sample content and published in one run, so a warning about one
  // file must not suppress another.
  for (const auto& c : cases) write_file(dir / "content" / c.name, c.bytes);
  Proc run = tool({"publish", "content", "--key", "pub.key", "--version", "1", "--channel", "stable",
                   "--root", "site", "--base-url", "http://127.0.0.1:8787/v1/"},
                  dir.path());
  ASSERT_EQ(run.code, 0) << run.err << "warnings do not stop a publication";
  for (const auto& c : cases) {
    // A file within the budget must have no warning that starts with its name. Warnings about the
    // other files are in the same output, so the search includes the name.
    if (c.warning.empty()) {
      EXPECT_EQ(run.err.find("warning: " + c.name), std::string::npos) << run.err;
    } else {
      EXPECT_NE(run.err.find("wispkins-publish publish: warning: " + c.warning), std::string::npos)
          << c.name << "\n"
          << run.err;
    }
  }
}

TEST_F(Signing, AFolderWithoutIndexHtmlIsRefusedAtOnce) {
  // The other seven sample files stay, so the folder is not empty and the missing start page is
  // what gets reported.
  fs::remove(dir / "content/index.html");
  Proc published = tool({"publish", "content", "--key", "pub.key", "--version", "1", "--channel", "stable",
                         "--root", "site", "--base-url", "http://127.0.0.1:8787/v1/"},
                        dir.path());
  EXPECT_EQ(published.code, 1);
  EXPECT_NE(
      published.err.find("content: no index.html at the top of the folder: the shell opens index.html in "
                         "every window"),
      std::string::npos)
      << published.err;
  // The refusal comes before anything is put in place under the version's directory.
  EXPECT_FALSE(fs::exists(dir / "site/v1"));
  // The live edit loop refuses it before it serves anything, rather than publishing a page that never boots.
  Proc dev = tool({"dev", "content", "--key", "pub.key", "--root", "site", "--port", "0"}, dir.path());
  // tool waits for the process to end. dev normally keeps running, so this test comes to an end
  // because the command gives up by itself.
  EXPECT_EQ(dev.code, 1);
  EXPECT_NE(dev.err.find("no index.html at the top of the folder"), std::string::npos) << dev.err;
  EXPECT_EQ(dev.out.find("serving"), std::string::npos) << dev.out;
}

// ---- publish ----

ino_t inode_of(const fs::path& file) {
  // The inode number tells a replaced file from one rewritten in place. 0 stands for a file that
  // cannot be examined.
  struct stat info {};
  return ::stat(file.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Lists what is below `root` as relative paths with forward slashes, leaving out directories. The
// sort is needed because directory iteration has no defined order.
std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_directory()) names.push_back(entry.path().lexically_relative(root).generic_string());
  }
  std::ranges::sort(names);
  return names;
}

// Adds a publication root named site to the signing fixture. publish writes into it and
// channel_manifest reads back what a channel currently offers.
class Publishing : public Signing {
 protected:
  // The base URL is derived from the version, so version "2" is published with an address that
  // ends in /v2/, the directory its files land in. The root is created by the tool on first use.
  Proc publish(const std::string& version, const std::string& channel, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{
        "publish",   "content", "--key",  "pub.key", "--version",  version,
        "--channel", channel,   "--root", "site",    "--base-url", "http://127.0.0.1:8787/v" + version + "/"};
    args.insert(args.end(), extra.begin(), extra.end());
    return tool(args, dir.path());
  }
  // Each channel has one manifest, at channels/NAME/manifest.json below the root. It is read from
  // disk at each call, so a later publish is visible in the next call.
  wispkins::Manifest channel_manifest(const std::string& channel) {
    return parse_manifest(read_file(dir / "site/channels" / channel / "manifest.json"));
  }
};

TEST_F(Publishing, LaysOutTheVersionSoThatBaseUrlPlusPathFindsEveryFile) {
  Proc run = publish("1", "stable");
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("published v1 on channel stable: 8 files"), std::string::npos) << run.out;
  // One progress line per file on standard error, numbered against the total.
  std::regex progress(R"(\[([1-8])/8\] (\S+) \((\d+ B)\))");
  // Eight matches are expected, one for each sample file. The size pattern also accepts the empty
  // file as 0 B, and app.js counts 15 B: 14 characters and a line feed.
  size_t lines = 0;
  for (std::sregex_iterator it(run.err.begin(), run.err.end(), progress), end; it != end; ++it) ++lines;
  EXPECT_EQ(lines, 8u) << run.err;
  EXPECT_NE(run.err.find("assets/app.js (15 B)"), std::string::npos) << run.err;

  const wispkins::Manifest manifest = channel_manifest("stable");
  EXPECT_TRUE(wispkins::verify_manifest(manifest, public_hex).has_value());
  EXPECT_EQ(manifest.channel, "stable");
  // Readable by a web server that runs as another user once the root is uploaded.
  EXPECT_EQ(fs::status(dir / "site/v1").permissions() & fs::perms::mask, static_cast<fs::perms>(0755));
  const std::string prefix = "http://127.0.0.1:8787/";
  ASSERT_TRUE(manifest.base_url.starts_with(prefix));
  // Cutting the host off the base URL leaves "v1/", which is then taken as a path below site. This
  // is the mapping a static web server with site as its root would apply, so every file has to be
  // found by base URL plus path.
  const fs::path served = dir / "site" / manifest.base_url.substr(prefix.size());
  std::vector<std::string> expected_tree{"channels/stable/manifest.json"};
  for (const auto& file : manifest.files) {
    EXPECT_EQ(wispkins::sha256_hex(read_file(served / file.path)), file.sha256) << file.path;
    expected_tree.push_back("v1/" + file.path);
  }
  std::ranges::sort(expected_tree);
  // The comparison is exact in both directions: a file that is missing and a file that should not
  // be there both fail it.
  EXPECT_EQ(tree(dir / "site"), expected_tree) << "no staging or .tmp leftovers";
}

TEST_F(Publishing, ChannelManifestIsReplacedInOneStepAndVersionsNeverChangeSilently) {
  ASSERT_EQ(publish("1", "stable").code, 0);
  const fs::path stable = dir / "site/channels/stable/manifest.json";
  const std::string v1_text = read_file(stable);
  const ino_t v1_inode = inode_of(stable);
  // Opened before the second publish and read after it. The open stream also keeps the old inode
  // in use, so the file system cannot hand the same number to the new manifest and spoil the
  // comparison below.
  std::ifstream reader_of_v1(stable, std::ios::binary);

  // Changes index.html and so makes different content for version 2.
  make_content(dir / "content", "<!-- v2 -->");
  ASSERT_EQ(publish("2", "stable").code, 0);
  EXPECT_EQ(channel_manifest("stable").content_version, 2u);
  EXPECT_NE(inode_of(stable), v1_inode) << "a new file renamed over the old one, not rewritten in place";
  std::ostringstream held;
  // Nothing has been read from the stream until now. Had the manifest been truncated and rewritten
  // in place, this would yield the new text or a part of it.
  held << reader_of_v1.rdbuf();
  EXPECT_EQ(held.str(), v1_text) << "a reader of the old manifest still sees it whole";
  EXPECT_TRUE(fs::exists(dir / "site/v1/index.html")) << "older versions stay downloadable";

  // Promotion: the same version with the same files on another channel reuses the directory.
  Proc promoted = publish("2", "beta");
  ASSERT_EQ(promoted.code, 0) << promoted.err;
  EXPECT_NE(promoted.out.find("unchanged"), std::string::npos);
  // The channel name differs between the two manifests, so only the file lists are compared.
  EXPECT_EQ(channel_manifest("beta").files, channel_manifest("stable").files);

  // The same number with other files is refused, and nothing changes.
  make_content(dir / "content", "<!-- v2, edited -->");
  // Both texts are taken before the refused run, to show that neither the version's files nor the
  // channel's manifest is touched by it.
  const std::string v2_index = read_file(dir / "site/v2/index.html");
  const std::string stable_text = read_file(stable);
  Proc refused = publish("2", "stable");
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.err.find("already holds different files"), std::string::npos) << refused.err;
  EXPECT_EQ(read_file(dir / "site/v2/index.html"), v2_index);
  EXPECT_EQ(read_file(stable), stable_text);

  // --force replaces it and names the channel that still offers the old files.
  Proc forced = publish("2", "stable", {"--force"});
  ASSERT_EQ(forced.code, 0) << forced.err;
  EXPECT_EQ(read_file(dir / "site/v2/index.html"), read_file(dir / "content/index.html"));
  // beta was promoted to v2 earlier, and its manifest still carries the hash of the old
  // index.html. The files below v2 no longer match it until beta is published again.
  EXPECT_NE(forced.err.find("channel beta still offers the replaced files of v2"), std::string::npos)
      << forced.err;
  EXPECT_TRUE(wispkins::verify_manifest(channel_manifest("stable"), public_hex).has_value());

  // Going back to an older number is allowed but called out.
  Proc older = publish("1", "stable");
  EXPECT_EQ(older.code, 1) << "v1 holds other files than the content now";
  // Restores the content that v1 was made from. The same command now succeeds, since the files are
  // equal to those in v1, and the channel moves from 2 back to 1 with a warning.
  make_content(dir / "content");
  older = publish("1", "stable");
  EXPECT_EQ(older.code, 0) << older.err;
  EXPECT_NE(older.err.find("will not go back to v1"), std::string::npos) << older.err;

  // Looks at the top level of the root, where staging directories would stand. Three replacements
  // and two refusals must have left none behind.
  std::vector<std::string> leftovers;
  for (const auto& entry : fs::directory_iterator(dir / "site"))
    leftovers.push_back(entry.path().filename().string());
  std::ranges::sort(leftovers);
  EXPECT_EQ(leftovers, (std::vector<std::string>{"channels", "v1", "v2"}));
}

TEST_F(Publishing, PublishNeedsItsOptionsAndASafeChannelName) {
  // The first two rows leave out one required option each. The other two use channel names that
  // would lead out of the channels directory or into a nested one, since the name becomes part of
  // a path.
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  } cases[] = {
      {{"publish", "content", "--key", "pub.key", "--version", "1", "--channel", "s", "--base-url",
        "http://h/v1/"},
       "missing --root"},
      {{"publish", "content", "--key", "pub.key", "--version", "1", "--root", "site", "--base-url",
        "http://h/v1/"},
       "missing --channel"},
      {{"publish", "content", "--key", "pub.key", "--version", "1", "--channel", "..", "--root", "site",
        "--base-url", "http://h/v1/"},
       "channel names"},
      {{"publish", "content", "--key", "pub.key", "--version", "1", "--channel", "a/b", "--root", "site",
        "--base-url", "http://h/v1/"},
       "channel names"},
  };
  for (const auto& c : cases) {
    Proc run = tool(c.args, dir.path());
    EXPECT_EQ(run.code, 2) << c.expected;
    EXPECT_NE(run.err.find(c.expected), std::string::npos) << run.err;
  }
  // None of the usage errors may create the root. The check has to come before the next run, which
  // does publish.
  EXPECT_FALSE(fs::exists(dir / "site"));
  // A base URL that cannot reach the version's files is published but called out.
  Proc odd = tool({"publish", "content", "--key", "pub.key", "--version", "3", "--channel", "s", "--root",
                   "site", "--base-url", "http://h/files"},
                  dir.path());
  EXPECT_EQ(odd.code, 0) << odd.err;
  EXPECT_NE(odd.err.find("does not end with \"/v3/\""), std::string::npos) << odd.err;
  // In v1 a top-level "manifest" would be shadowed by the update service's own address.
  write_file(dir / "content/manifest", "x");
  // The address at stake is /v1/manifest, so the clash is tested with version 1. It is an error
  // with code 1 and not a warning, and v1 must not appear.
  Proc shadowed = tool({"publish", "content", "--key", "pub.key", "--version", "1", "--channel", "s",
                        "--root", "site", "--base-url", "http://h/v1/"},
                       dir.path());
  EXPECT_EQ(shadowed.code, 1);
  EXPECT_NE(shadowed.err.find("/v1/manifest"), std::string::npos) << shadowed.err;
  EXPECT_FALSE(fs::exists(dir / "site/v1"));
}

// ---- serve ----

// `wispkins-publish serve` as a child process; ready once it printed its address.
class ServeProcess {
 public:
  // Unlike tool, this returns while the child is still running: it waits for the first line of
  // output and leaves the process to stop, wait or the destructor. The error file is named after
  // the command and emptied at each start, so a second process with the same command and directory
  // takes it over; read log() before starting another.
  ServeProcess(const fs::path& cwd, std::vector<std::string> args, const std::string& command = "serve")
      : err_file_(cwd / (command + ".err")) {
    // If the pipe cannot be made, pid_ stays -1 and base_ stays empty, which the tests notice
    // through ready_line() or base().
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::chdir(cwd.c_str()) != 0) ::_exit(127);
      int err = ::open(err_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(out[1], 1);
      ::dup2(err, 2);
      ::close(out[0]);
      std::vector<std::string> argv{WISPKINS_PUBLISH_BIN, command};
      argv.insert(argv.end(), args.begin(), args.end());
      std::vector<char*> raw;
      for (auto& arg : argv) raw.push_back(arg.data());
      raw.push_back(nullptr);
      ::execv(raw[0], raw.data());
      ::_exit(127);
    }
    ::close(out[1]);
    // The parent has closed its copy of the write end. Otherwise a child that exits early would
    // not produce an end of file here, and the loop would run into the timeout instead.
    out_fd_ = out[0];
    // Wait for the ready line (or the end of output) with a generous bound against a hung child.
    std::string text;
    while (text.find('\n') == std::string::npos) {
      pollfd p{out_fd_, POLLIN, 0};
      // The 10 seconds apply to each wait for data, not to the loop as a whole.
      if (::poll(&p, 1, 10000) <= 0) break;
      char buffer[256];
      ssize_t n = ::read(out_fd_, buffer, sizeof buffer);
      // Zero means that the child closed its output, which for a failed start is how the loop
      // ends.
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
    ready_line_ = text.substr(0, text.find('\n'));
    // One read may bring more than the first line. All of it is kept, so that wait_output can find
    // text that arrived together with the ready line.
    output_ = text;
    if (auto at = ready_line_.find(" on http://"); at != std::string::npos)
      base_ = ready_line_.substr(at + 4);
  }
  ~ServeProcess() {
    // Cleans up when a failed ASSERT leaves the test early. A negative exit_code_ means the child
    // has not been waited for yet; after that its process number may belong to another process and
    // must not be signalled.
    if (pid_ > 0 && exit_code_ < 0) stop(SIGKILL);
    if (out_fd_ >= 0) ::close(out_fd_);
  }
  const std::string& ready_line() const { return ready_line_; }
  // Reads standard output until it holds `text` or `seconds` pass; true when it does.
  bool wait_output(const std::string& text, int seconds) {
    // One deadline covers the whole call. The time left is computed again before each poll, so a
    // child that keeps printing other text cannot stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // Searches everything printed since the start, so text that has already arrived counts at
    // once. To wait for a repeated message, the text has to differ from the earlier one.
    while (output_.find(text) == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{out_fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buffer[256];
      ssize_t n = ::read(out_fd_, buffer, sizeof buffer);
      // The child has closed its output, so the text can no longer arrive.
      if (n <= 0) return false;
      output_.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }
  const std::string& output() const { return output_; }
  const std::string& base() const { return base_; }
  // Standard error goes to a file, so this can be called again and again while the child runs and
  // gives what has been written so far.
  std::string log() const { return read_file(err_file_); }
  // Sends the signal and returns the exit code (128 + signal when killed by it).
  int stop(int signal) {
    ::kill(pid_, signal);
    return wait();
  }
  // Blocks without a time limit until the child ends. Called directly, it suits processes that are
  // expected to fail by themselves; stop sends the signal first. Use it once for each process,
  // since afterwards there is no child left to wait for.
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return exit_code_;
  }

 private:
  fs::path err_file_;
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int exit_code_ = -1;
  std::string ready_line_;
  std::string output_;
  std::string base_;
};

struct HttpAnswer {
  // Stays 0 when the transfer fails, so a server that does not answer cannot match any expected
  // status.
  long status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

size_t collect_body(char* data, size_t size, size_t count, void* sink) {
  // libcurl delivers the body in pieces, so each one is appended. The callback must return the
  // number of bytes it was given; any other value makes libcurl abort the transfer.
  static_cast<std::string*>(sink)->append(data, size * count);
  return size * count;
}

size_t collect_header(char* data, size_t size, size_t count, void* sink) {
  std::string line(data, size * count);
  // libcurl calls this once for each header line, including the status line and the blank line at
  // the end. Those two have no colon and are skipped.
  if (auto colon = line.find(':'); colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    // Header names are case-insensitive, so storing them in lower case lets the tests look them up
    // in one spelling. A repeated header overwrites the earlier value.
    std::ranges::transform(name, name.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    (*static_cast<std::map<std::string, std::string>*>(sink))[name] = value;
  }
  // The full length is returned for skipped lines too, because a smaller value would abort the
  // transfer.
  return size * count;
}

// A GET that sends the target exactly as written, "..", escapes and all.
HttpAnswer http_get(const std::string& url) {
  HttpAnswer answer;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
  // Both sinks point into the local `answer`. That holds because curl_easy_perform makes all its
  // callbacks before it returns.
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer.headers);
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  curl_easy_cleanup(curl);
  return answer;
}

TEST_F(Publishing, VerifyChecksAWholeRootBeforeUpload) {
  ASSERT_EQ(publish("1", "stable").code, 0);
  ASSERT_EQ(publish("1", "beta").code, 0);
  auto verify = [&](std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"verify", "site", "--pubkey", public_hex};
    args.insert(args.end(), extra.begin(), extra.end());
    return tool(args, dir.path());
  };
  Proc good = verify({"--origin", "http://127.0.0.1:8787"});
  EXPECT_EQ(good.code, 0) << good.err;
  // The channels come out in alphabetical order, although stable was published first.
  EXPECT_EQ(good.out, "channel beta: v1, 8 files, ok\nchannel stable: v1, 8 files, ok\n");

  // Each fault a root can have on its way to the server, alone, then undone.
  const std::string file = "site/v1/assets/app.js";
  const std::string original = read_file(dir / file);
  const std::string other_key = tool({"keygen", "other.key"}, dir.path()).out.substr(0, 64);
  // `make` introduces one fault and `undo` takes it back, so each row starts from the good root.
  // Both channels offer v1, so one damaged file concerns both, and a row may look for either
  // channel in the message.
  struct Case {
    std::string what;
    std::function<void()> make;
    std::function<void()> undo;
    std::vector<std::string> extra;
    std::string expected;
  } cases[] = {
      {"a changed file",
       [&] { write_file(dir / file, "changed"); },
       [&] { write_file(dir / file, original); },
       {},
       "channel beta: v1/assets/app.js differs from the signed file"},
      {"a missing file",
       [&] { fs::rename(dir / file, dir / "aside"); },
       [&] { fs::rename(dir / "aside", dir / file); },
       {},
       "channel stable: v1/assets/app.js is missing"},
      {"another origin",
       [] {},
       [] {},
       {"--origin", "https://updates.example.org"},
       "channel stable: base URL http://127.0.0.1:8787/v1/ is not below https://updates.example.org/"},
      {"a half-published version",
       [&] { fs::create_directory(dir / "site/.v2.staging-abc123"); },
       [&] { fs::remove(dir / "site/.v2.staging-abc123"); },
       {},
       ".v2.staging-abc123 is left over from an interrupted publish"},
      {"a stale update copy",
       [&] { write_file(dir / "site/v1/manifest", "{}"); },
       [&] { fs::remove(dir / "site/v1/manifest"); },
       {},
       "v1/manifest is no channel's current manifest"},
  };
  for (const auto& c : cases) {
    c.make();
    Proc run = verify(c.extra);
    EXPECT_EQ(run.code, 1) << c.what;
    EXPECT_NE(run.err.find(c.expected), std::string::npos) << c.what << ": " << run.err;
    // The checks above are non-fatal, so the fault is undone even when one of them fails and the
    // following rows keep their meaning.
    c.undo();
  }
  Proc wrong_key = tool({"verify", "site", "--pubkey", other_key}, dir.path());
  EXPECT_EQ(wrong_key.code, 1);
  EXPECT_NE(wrong_key.err.find("channel stable: manifest signature invalid"), std::string::npos)
      << wrong_key.err;
  // The copy of a current manifest that a static server answers the update request with is fine.
  fs::copy_file(dir / "site/channels/stable/manifest.json", dir / "site/v1/manifest");
  // The "stale update copy" row put "{}" at the same place and was refused. What makes the copy
  // acceptable is that it equals a channel's current manifest.
  EXPECT_EQ(verify().code, 0) << verify().err;
  // content is an existing directory without a channels folder, so the answer is that nothing is
  // published, with code 1.
  Proc empty = tool({"verify", "content", "--pubkey", public_hex}, dir.path());
  EXPECT_EQ(empty.code, 1);
  EXPECT_NE(empty.err.find("nothing is published"), std::string::npos) << empty.err;
}

TEST_F(Publishing, ServeAnswersTheBootstrapPageAndTheDownload) {
  ASSERT_EQ(publish("2", "stable", {"--min-shell", "0.2.0"}).code, 0);
  // Two ways out of the root are laid: a link inside the version's directory and a file beside the
  // root. The requests below try both.
  fs::create_directory_symlink("/etc", dir / "site/v2/system");
  write_file(dir / "outside.txt", "secret");

  // Port 0 lets the system pick a free port, so tests can run side by side. The real number is
  // taken from the ready line.
  ServeProcess server(dir.path(), {"site", "--port", "0"});
  ASSERT_TRUE(server.ready_line().starts_with("serving site on http://127.0.0.1:"))
      << server.ready_line() << server.log();
  const std::string stored = read_file(dir / "site/channels/stable/manifest.json");
  // Builds the update request of a client that holds version `content` and runs shell version
  // `shell`. The values go in unescaped, so a caller that needs an escape writes it itself.
  auto manifest_url = [&](const std::string& channel, const std::string& content, const std::string& shell) {
    return server.base() + "/v1/manifest?channel=" + channel + "&content=" + content + "&shell=" + shell;
  };
  // The manifest is sent only if the channel exists, its version is above the client's and the
  // shell is new enough. "0.10" passes the minimum of 0.2.0 because 10 is above 2 as a number,
  // although it sorts lower as text. An unknown channel gets the same 204 as no news, while a
  // missing or non-numeric content value gets 400.
  struct Case {
    std::string url;
    long status;
    std::string body;  // checked when the status is 200
  } cases[] = {
      {manifest_url("stable", "0", "0.2.0"), 200, stored},
      {manifest_url("stable", "1", "0.10"), 200, stored},  // versions compare as numbers
      {manifest_url("stable", "2", "0.2.0"), 204, ""},     // not newer
      {manifest_url("stable", "5", "0.2.0"), 204, ""},
      {manifest_url("stable", "0", "0.1.9"), 204, ""},       // shell too old
      {manifest_url("nightly", "0", "0.2.0"), 204, ""},      // nothing published
      {manifest_url("..%2Fstable", "0", "0.2.0"), 204, ""},  // never a path
      {server.base() + "/v1/manifest?channel=stable&shell=0.2.0", 400, ""},
      {manifest_url("stable", "x", "0.2.0"), 400, ""},
      {server.base() + "/v2/index.html", 200, read_file(dir / "content/index.html")},
      {server.base() + "/v2/assets/app.js", 200, read_file(dir / "content/assets/app.js")},
      {server.base() + "/v2/missing.js", 404, ""},
      {server.base() + "/v2/../../outside.txt", 403, ""},
      {server.base() + "/v2/%2e%2e/%2e%2e/outside.txt", 403, ""},
      {server.base() + "/v2/system/hostname", 403, ""},  // a symlink out of the root
  };
  for (const auto& c : cases) {
    HttpAnswer answer = http_get(c.url);
    EXPECT_EQ(answer.status, c.status) << c.url;
    // The header must be there on every status, errors included. operator[] yields an empty string
    // for a missing header, so the check fails instead of throwing.
    EXPECT_EQ(answer.headers["access-control-allow-origin"], "*") << c.url;
    if (c.status == 200) {
      EXPECT_EQ(answer.body, c.body) << c.url;
    }
    if (c.status == 204) {
      EXPECT_EQ(answer.body, "") << c.url;
    }
    // Checked for each row, so a refused request may not leak the outside file in the body of its
    // error page either.
    EXPECT_EQ(answer.body.find("secret"), std::string::npos) << c.url;
  }
  EXPECT_EQ(http_get(manifest_url("stable", "0", "0.2.0")).headers["content-type"], "application/json");
  // What the service hands out is a manifest the shell accepts, and its base URL finds the files.
  wispkins::Manifest served = parse_manifest(http_get(manifest_url("stable", "0", "0.2.0")).body);
  EXPECT_TRUE(wispkins::verify_manifest(served, public_hex).has_value());
  for (const auto& file : served.files) {
    // The server's own address is used here because the manifest was published with port 8787, and
    // this server listens on the port the system chose.
    std::string url = server.base() + "/v2/" + file.path;
    EXPECT_EQ(wispkins::sha256_hex(http_get(url).body), file.sha256) << url;
  }

  // 0 means the server handled the signal and finished by itself. Killed by SIGTERM, number 15, it
  // would give 143.
  EXPECT_EQ(server.stop(SIGTERM), 0);
  const std::string log = server.log();
  EXPECT_NE(log.find("GET /v1/manifest?channel=stable&content=2&shell=0.2.0 204"), std::string::npos) << log;
  EXPECT_NE(log.find("GET /v2/missing.js 404"), std::string::npos) << log;
}

TEST_F(Publishing, ServeStopsCleanlyAndReportsWhatKeepsItFromStarting) {
  fs::create_directories(dir / "site");
  ServeProcess first(dir.path(), {"site", "--port", "0"});
  ASSERT_FALSE(first.base().empty()) << first.ready_line() << first.log();
  // The last colon separates the port; the one after "http" comes earlier.
  const std::string port = first.base().substr(first.base().rfind(':') + 1);

  // The port is certainly taken, because `first` is still listening on it.
  ServeProcess busy(dir.path(), {"site", "--port", port});
  // The constructor returns at the end of the failed child's output, and wait then collects its
  // code. The log is read before the next process starts, since they share one error file.
  EXPECT_EQ(busy.wait(), 1);
  EXPECT_NE(busy.log().find("cannot serve on 127.0.0.1:" + port), std::string::npos) << busy.log();

  ServeProcess missing(dir.path(), {"no-such-dir", "--port", "0"});
  EXPECT_EQ(missing.wait(), 1);
  EXPECT_NE(missing.log().find("no-such-dir is not a directory"), std::string::npos) << missing.log();

  ServeProcess bad_port(dir.path(), {"site", "--port", "70000"});
  // Ports end at 65535, so 70000 is a mistake on the command line and gives 2, unlike the two
  // failures before it.
  EXPECT_EQ(bad_port.wait(), 2);

  // The root is empty, so 404 is the right answer, and any status other than 0 shows that the
  // server is alive.
  EXPECT_EQ(http_get(first.base() + "/").status, 404) << "still serving while the others failed";
  EXPECT_EQ(first.stop(SIGINT), 0);
}

TEST_F(Publishing, DevPublishesEverySavedChangeAsTheNextVersion) {
  ServeProcess dev(dir.path(), {"content", "--key", "pub.key", "--root", "site", "--port", "0"}, "dev");
  ASSERT_TRUE(dev.ready_line().starts_with("serving site on http://127.0.0.1:"))
      << dev.ready_line() << dev.log();
  ASSERT_TRUE(dev.wait_output("published v1 (8 files)", 10)) << dev.output() << dev.log();
  // Asks as a client that holds version `content`; the channel is stable although the dev command
  // was given none.
  auto offered = [&](const std::string& content) {
    return http_get(dev.base() + "/v1/manifest?channel=stable&content=" + content + "&shell=0.2.0");
  };
  wispkins::Manifest first = parse_manifest(offered("0").body);
  EXPECT_EQ(first.content_version, 1u);
  // dev puts its real address into the manifest, so the files can be fetched through base_url
  // without rewriting it.
  EXPECT_EQ(first.base_url, dev.base() + "/v1/");
  EXPECT_TRUE(wispkins::verify_manifest(first, public_hex).has_value());

  // A saved edit becomes v2: signed, served, and only that file is new.
  write_file(dir / "content/assets/app.js", "console.log(2);\n");
  ASSERT_TRUE(dev.wait_output("published v2 (assets/app.js)", 10)) << dev.output() << dev.log();
  wispkins::Manifest second = parse_manifest(offered("1").body);
  EXPECT_EQ(second.content_version, 2u);
  EXPECT_TRUE(wispkins::verify_manifest(second, public_hex).has_value());
  for (const auto& file : second.files) {
    EXPECT_EQ(wispkins::sha256_hex(http_get(second.base_url + file.path).body), file.sha256) << file.path;
  }
  // A client that already holds version 2 is told there is nothing newer.
  EXPECT_EQ(offered("2").status, 204);

  // What an editor leaves next to an open file is no content: nothing is published for it. (The next edit
  // below proves the loop looked: v3 holds extra.css and none of these.)
  write_file(dir / "content/.index.html.swp", "vim swap");
  write_file(dir / "content/#index.html#", "emacs autosave");
  write_file(dir / "content/index.html~", "backup");
  // sign refuses symlinks in content, so the loop has to pass over this name before that rule is
  // applied, or every file open in the editor would block publishing.
  fs::create_symlink("user@host.1234", dir / "content/.#index.html");  // emacs' lock, a dangling link

  // A name the shell could not serve is reported and waited out; removing it again publishes nothing new,
  // since the folder is back to what v2 holds. A new file after that is v3.
  write_file(dir / "content/bad name.txt", "x");
  // Looks at the log every 50 ms, up to 100 times, so it waits about 5 seconds at most.
  // wait_output is no help here because the message goes to standard error.
  for (int i = 0; i < 100 && dev.log().find("cannot publish yet") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_NE(dev.log().find("cannot publish yet: cannot publish bad name.txt"), std::string::npos)
      << dev.log();
  // Another save while the name is still there publishes nothing and says why again.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the loop has looked at the folder as it is
  write_file(dir / "content/assets/app.js", "console.log(3);\n");
  auto refusals = [&] {
    size_t n = 0;
    // Counts the occurrences by searching on from one character past the last hit. The log is read
    // anew each time and grows at its end, so earlier positions stay valid.
    for (size_t at = dev.log().find("cannot publish yet"); at != std::string::npos;
         at = dev.log().find("cannot publish yet", at + 1))
      ++n;
    return n;
  };
  // The count is taken after the save, and the wait that follows needs one refusal more than that.
  const size_t before = refusals();
  for (int i = 0; i < 100 && refusals() == before; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_GT(refusals(), before) << dev.log();
  // The order matters: app.js gets its v2 text back while the bad name still blocks publishing, so
  // the edit with 3 can never become a version. Once the name is gone the folder equals v2, and
  // extra.css is then the sole difference.
  write_file(dir / "content/assets/app.js", "console.log(2);\n");
  fs::remove(dir / "content/bad name.txt");
  write_file(dir / "content/extra.css", "p{}");
  // The plus sign marks a file that was not in the previous version; a changed file is listed by
  // its bare name.
  ASSERT_TRUE(dev.wait_output("published v3 (+extra.css)", 10)) << dev.output() << dev.log();
  EXPECT_EQ(dev.output().find("published v4"), std::string::npos) << dev.output();
  // Exactly one file more than v2, so none of the four editor leftovers was published.
  EXPECT_EQ(parse_manifest(offered("2").body).files.size(), second.files.size() + 1);
  EXPECT_EQ(dev.stop(SIGINT), 0);

  // A second loop on the same root goes on from the highest version there, and republishes nothing unchanged.
  ServeProcess again(dir.path(), {"content", "--key", "pub.key", "--root", "site", "--port", "0"}, "dev");
  ASSERT_FALSE(again.base().empty()) << again.ready_line() << again.log();
  ASSERT_TRUE(again.wait_output("offering v3 (unchanged since it was published)", 10)) << again.output();
  write_file(dir / "content/extra.css", "p{color:red}");
  // extra.css is part of v3 already, so it is now reported as changed, without the plus sign.
  ASSERT_TRUE(again.wait_output("published v4 (extra.css)", 10)) << again.output() << again.log();
  // The second loop offers v3 without publishing it, so the number must not appear as published in
  // its output.
  EXPECT_EQ(again.output().find("published v3"), std::string::npos) << again.output();
  EXPECT_EQ(again.stop(SIGTERM), 0);
}

}  // namespace

#endif  // WISPKINS_PUBLISH_BIN
