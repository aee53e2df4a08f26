// The publisher tool run as a real process in temporary directories.
#ifdef WISPKINS_PUBLISH_BIN

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Proc {
  int code = -1;
  std::string out;
  std::string err;
};

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "wispkins-publish-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Runs a program with the given arguments and standard input, in `cwd`, with umask 0 so that file modes
// come from the program itself.
Proc run_program(const std::vector<std::string>& argv, const fs::path& cwd, const std::string& input = "") {
  TempDir io;
  write_file(io / "in", input);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::umask(0);
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    int in = ::open((io / "in").c_str(), O_RDONLY);
    int out = ::open((io / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open((io / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  Proc run;
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = read_file(io / "out");
  run.err = read_file(io / "err");
  return run;
}

Proc tool(const std::vector<std::string>& args, const fs::path& cwd, const std::string& input = "") {
  std::vector<std::string> argv{WISPKINS_PUBLISH_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, cwd, input);
}

std::string hex_to_bytes(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

std::string bytes_to_hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex.push_back(digits[c >> 4]);
    hex.push_back(digits[c & 15]);
  }
  return hex;
}

bool is_lower_hex(const std::string& text, size_t digits) {
  return std::regex_match(text, std::regex("[0-9a-f]{" + std::to_string(digits) + "}"));
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// ---- Independent Ed25519 (openssl) ----

// Derives the public key from a 32-byte seed through a PKCS#8 private key, without libsodium.
std::string openssl_public_from_seed(const TempDir& dir, const std::string& seed_hex) {
  write_file(dir / "seed.der", hex_to_bytes("302e020100300506032b657004220420" + seed_hex));
  Proc run = run_program({"openssl", "pkey", "-inform", "DER", "-in", "seed.der", "-pubout", "-outform", "DER",
                         "-out", "pub-from-seed.der"},
                        dir.path());
  if (run.code != 0) return "openssl failed: " + run.err;
  std::string der = read_file(dir / "pub-from-seed.der");
  return der.size() == 44 ? bytes_to_hex(der.substr(12)) : "unexpected DER";
}

// True when openssl accepts `signature_hex` over `message` for the raw 32-byte public key.
[[maybe_unused]] bool openssl_verifies(const TempDir& dir, const std::string& public_hex, const std::string& message,
                      const std::string& signature_hex) {
  write_file(dir / "pub.der", hex_to_bytes("302a300506032b6570032100" + public_hex));
  write_file(dir / "msg", message);
  write_file(dir / "sig", hex_to_bytes(signature_hex));
  Proc run = run_program({"openssl", "pkeyutl", "-verify", "-pubin", "-inkey", "pub.der", "-keyform", "DER",
                         "-rawin", "-in", "msg", "-sigfile", "sig"},
                        dir.path());
  return run.code == 0;
}

// ---- keygen / pubkey ----

TEST(PublishTool, KeygenCreatesAPrivateKeyOnceAndPubkeyRepeatsIt) {
  TempDir dir;
  Proc made = tool({"keygen", "dev.key"}, dir.path());
  ASSERT_EQ(made.code, 0) << made.err;
  const std::string public_hex = first_line(made.out);
  EXPECT_TRUE(is_lower_hex(public_hex, 64)) << made.out;
  EXPECT_EQ(made.out, public_hex + "\n");

  struct stat info{};
  ASSERT_EQ(::stat((dir / "dev.key").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u) << "made with umask 0, so the mode is the tool's own";
  const std::string secret = read_file(dir / "dev.key");
  ASSERT_TRUE(is_lower_hex(first_line(secret), 64)) << secret;
  EXPECT_EQ(made.out.find(first_line(secret)), std::string::npos) << "the secret is never printed";
  EXPECT_EQ(made.err.find(first_line(secret)), std::string::npos);

  // An independent Ed25519 implementation derives the same public key from the stored seed.
  EXPECT_EQ(openssl_public_from_seed(dir, first_line(secret)), public_hex);

  Proc again = tool({"pubkey", "dev.key"}, dir.path());
  EXPECT_EQ(again.code, 0);
  EXPECT_EQ(again.out, public_hex + "\n");

  Proc refused = tool({"keygen", "dev.key"}, dir.path());
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.err.find("already exists"), std::string::npos) << refused.err;
  EXPECT_EQ(read_file(dir / "dev.key"), secret) << "an existing key is never overwritten without --force";

  Proc forced = tool({"keygen", "dev.key", "--force"}, dir.path());
  ASSERT_EQ(forced.code, 0) << forced.err;
  EXPECT_NE(first_line(forced.out), public_hex);
  EXPECT_EQ(tool({"pubkey", "dev.key"}, dir.path()).out, forced.out);
  ASSERT_EQ(::stat((dir / "dev.key").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  // The key is written beside its final name and moved into place: nothing else is left behind.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
  std::erase_if(names, [](const std::string& name) { return name.ends_with(".der") || name == "msg" || name == "sig"; });
  EXPECT_EQ(names, std::vector<std::string>{"dev.key"});
}

TEST(PublishTool, KeygenRefusesToFollowAnExistingSymlinkOrDirectory) {
  TempDir dir;
  fs::create_directory(dir / "taken");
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
  struct Case {
    std::string content;
    int code;
  } cases[] = {
      {seed, 0},                                   // no final line feed
      {seed + "\r\n", 0},                          // edited on another system
      {seed + public_hex + "\n", 0},               // the 64-byte secret-key form
      {seed + std::string(64, '0') + "\n", 1},     // public half does not match the seed
      {seed.substr(0, 63) + "\n", 1},              // odd number of digits
      {seed.substr(0, 62) + "\n", 1},              // 31 bytes
      {seed.substr(0, 62) + "zz\n", 1},            // not hexadecimal
      {"", 1},
  };
  for (const auto& c : cases) {
    write_file(dir / "k", c.content);
    Proc run = tool({"pubkey", "k"}, dir.path());
    EXPECT_EQ(run.code, c.code) << c.content << run.err;
    if (c.code == 0) EXPECT_EQ(run.out, public_hex + "\n");
    else EXPECT_NE(run.err.find("wispkins-publish pubkey: "), std::string::npos) << run.err;
  }
  EXPECT_EQ(tool({"pubkey", "missing.key"}, dir.path()).code, 1);
}

TEST(PublishTool, UsageErrorsExitWithTwoAndHelpWithZero) {
  TempDir dir;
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
    std::string where = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(run.code, c.code) << where << run.err;
    EXPECT_NE((c.code == 0 ? run.out : run.err).find(c.expected), std::string::npos) << where << run.out << run.err;
  }
  EXPECT_FALSE(fs::exists(dir / "a")) << "a usage error creates nothing";
}

}  // namespace

#endif  // WISPKINS_PUBLISH_BIN
