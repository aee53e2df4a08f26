// Mach-O load commands and the bundle check the self-check runs on Wispkins.app, on small Mach-O files made
// here byte by byte: a header and exactly the load commands a case needs.
#include "host/macos/bundle_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>

namespace wispkins::macos {
namespace {

namespace fs = std::filesystem;

// Load command numbers of the Mach-O format. The top bit, set in kLoadWeakDylib and kRpath, marks
// a command the dynamic linker has to understand.
constexpr uint32_t kLoadDylib = 0xc;
constexpr uint32_t kIdDylib = 0xd;
constexpr uint32_t kLoadWeakDylib = 0x80000018;
constexpr uint32_t kRpath = 0x8000001c;
constexpr uint32_t kBuildVersion = 0x32;
constexpr uint32_t kVersionMinMacosx = 0x24;

// Least significant byte first, whatever the machine running the test: 0x32 becomes 32 00 00 00.
void put32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// Most significant byte first, as the header of a universal file is stored, unlike the slices
// inside it.
void put32_big(std::string& out, uint32_t value) {
  for (int i = 3; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// Major in the upper 16 bits, minor in the next 8, patch left at 0: version(13, 5) is 0x000d0500.
uint32_t version(unsigned major, unsigned minor) {
  return (major << 16) | (minor << 8);
}

// A 64-bit Mach-O file with the given load commands (each already encoded).
class MachO {
 public:
  // The name follows six 32-bit words (command, size, name offset, timestamp and two versions),
  // hence 24. An rpath command has just the first three, hence 12.
  MachO& library(uint32_t command, const std::string& name) { return named(command, name, 24); }
  MachO& rpath(const std::string& path) { return named(kRpath, path, 12); }
  // Six words, 24 bytes in all. Platform 1 is macOS; another value makes a command that must not
  // count towards the macOS minimum.
  MachO& build_version(uint32_t minos, uint32_t platform = 1) {
    std::string c;
    put32(c, kBuildVersion);
    put32(c, 24);
    put32(c, platform);
    put32(c, minos);
    put32(c, minos);  // sdk
    put32(c, 0);      // no tools
    commands_.push_back(c);
    return *this;
  }
  // The older way to state the minimum: four words and no platform field, the second version being
  // the SDK's.
  MachO& version_min(uint32_t minos) {
    std::string c;
    put32(c, kVersionMinMacosx);
    put32(c, 16);
    put32(c, minos);
    put32(c, minos);
    commands_.push_back(c);
    return *this;
  }
  // Puts the 32-byte header in front of the commands in the order they were added. Count and total
  // size are computed from them, so a file built here is consistent until a test damages its
  // bytes.
  std::string bytes() const {
    std::string body;
    for (const auto& c : commands_) body += c;
    std::string out;
    put32(out, 0xfeedfacf);
    put32(out, 0x0100000c);  // arm64
    put32(out, 0);
    put32(out, 2);  // executable
    put32(out, static_cast<uint32_t>(commands_.size()));
    put32(out, static_cast<uint32_t>(body.size()));
    put32(out, 0);
    put32(out, 0);
    return out + body;
  }

 private:
  // A command whose name starts at `offset`, padded to 8 bytes.
  MachO& named(uint32_t command, const std::string& name, uint32_t offset) {
    // One more byte for the terminating NUL, then rounded up to a multiple of 8:
    // "/usr/lib/libSystem.B.dylib" has 26 characters, so 24 + 26 + 1 = 51 becomes 56.
    uint32_t size = offset + static_cast<uint32_t>(name.size()) + 1;
    size = (size + 7) & ~7u;
    std::string c;
    put32(c, command);
    put32(c, size);
    put32(c, offset);
    while (c.size() < offset) c += '\0';
    c += name;
    // The zeros added here both end the name and fill the padding.
    c.resize(size, '\0');
    commands_.push_back(c);
    return *this;
  }
  std::vector<std::string> commands_;
};

// The library's own install name is kept apart from what it loads, and a weak load counts as a
// load. Of the minimums, 13.5 is for another platform, so the newest left is 11.0, ahead of 10.13.
TEST(MachOCommands, NamesRpathsAndTheNewestMinimumAreRead) {
  const std::string bytes =
      MachO()
          .library(kIdDylib, "@rpath/libbrotlidec.1.dylib")
          .library(kLoadDylib, "/usr/lib/libSystem.B.dylib")
          .library(kLoadWeakDylib, "@rpath/libbrotlicommon.1.dylib")
          .rpath("@loader_path/../lib")
          .build_version(version(11, 0))
          .build_version(version(13, 5), 2)  // an iOS slice of a zippered file: not macOS
          .version_min(version(10, 13))
          .bytes();
  auto info = read_macho(bytes);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->install_name, "@rpath/libbrotlidec.1.dylib");
  EXPECT_EQ(info->libraries,
            (std::vector<std::string>{"/usr/lib/libSystem.B.dylib", "@rpath/libbrotlicommon.1.dylib"}));
  EXPECT_EQ(info->rpaths, std::vector<std::string>{"@loader_path/../lib"});
  EXPECT_EQ(info->minimum_macos, "11.0");
}

TEST(MachOCommands, EveryArchitectureOfAUniversalFileCounts) {
  const std::string arm =
      MachO().library(kLoadDylib, "/opt/homebrew/lib/libidn2.0.dylib").build_version(version(14, 0)).bytes();
  const std::string intel =
      MachO().library(kLoadDylib, "/usr/local/lib/libidn2.0.dylib").build_version(version(11, 0)).bytes();
  std::string fat;
  put32_big(fat, 0xcafebabe);
  put32_big(fat, 2);
  // The slices start after the 8-byte header and two 20-byte entries, at 48.
  const uint32_t first = 8 + 2 * 20;
  for (const auto& [offset, slice] :
       {std::pair{first, &arm}, std::pair{first + static_cast<uint32_t>(arm.size()), &intel}}) {
    // An entry is CPU type, subtype, offset, size and alignment. Both types stay 0, so the reader
    // has to go by offset and size.
    put32_big(fat, 0);
    put32_big(fat, 0);
    put32_big(fat, offset);
    put32_big(fat, static_cast<uint32_t>(slice->size()));
    put32_big(fat, 0);
  }
  fat += arm + intel;
  auto info = read_macho(fat);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->libraries, (std::vector<std::string>{"/opt/homebrew/lib/libidn2.0.dylib",
                                                       "/usr/local/lib/libidn2.0.dylib"}));
  // The newer of the two slices' minimums, 14.0 and 11.0, stands for the whole file.
  EXPECT_EQ(info->minimum_macos, "14.0");
}

TEST(MachOCommands, BrokenFilesAreRefusedWithoutReadingPastTheirEnd) {
  // 80 bytes: a 32-byte header and one 48-byte command. Cutting 5 leaves 75, while the header
  // still announces 48 bytes of commands.
  const std::string good = MachO().library(kLoadDylib, "/usr/lib/libc++.1.dylib").bytes();
  std::string wrong_offset = good;
  // Byte 8 of the first command is the low byte of its name offset; 200 lies far outside the
  // command's 48 bytes.
  wrong_offset[32 + 8] = static_cast<char>(200);  // the name's offset points past the command
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"not a Mach-O file", std::string(64, 'x')},
      {"cut inside the commands", good.substr(0, good.size() - 5)},
      {"a name outside its command", wrong_offset},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(read_macho(bytes));
  }
}

TEST(MacosVersions, ComparedNumberByNumber) {
  // As text "12.10" would sort before "12.9"; by numbers it is newer. A missing part counts as
  // zero, so "11" is not newer than "11.0", and equal versions are not newer either.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"14.0", "11.0", true},   {"11.0", "11.0", false}, {"10.15", "11.0", false},
      {"11.0.1", "11.0", true}, {"11", "11.0", false},   {"12.10", "12.9", true},
  };
  for (const auto& [version_text, than, newer] : cases)
    EXPECT_EQ(newer_macos(version_text, than), newer) << version_text << " " << than;
}

class Bundle : public testing::Test {
 public:
  void SetUp() override {
    // The test's name is in the path, so tests running at the same time in separate processes
    // don't share a directory.
    root = fs::temp_directory_path() /
           ("bundle-check-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted earlier run may have left under the same name.
    fs::remove_all(root);
    fs::create_directories(root / "Contents" / "MacOS");
    fs::create_directories(root / "Contents" / "Frameworks");
  }
  void TearDown() override { fs::remove_all(root); }
  // Replaces any file already there. The temporary stream closes at the end of the statement, so
  // the bytes are written out before a check reads them.
  void write(const std::string& relative, const std::string& bytes) {
    std::ofstream(root / relative, std::ios::binary) << bytes;
  }
  // The bundle as the build leaves it: the executable reaching its copies through the bundle's rpath.
  void good_bundle() {
    // The executable loads libbrotlidec, which loads libbrotlicommon by @rpath without an rpath of
    // its own; that name resolves through the executable's rpath.
    write("Contents/MacOS/Wispkins",
          MachO()
              .library(kLoadDylib, "/usr/lib/libSystem.B.dylib")
              .library(kLoadDylib, "@executable_path/../Frameworks/libbrotlidec.1.dylib")
              .rpath("@executable_path/../Frameworks")
              .build_version(version(11, 0))
              .bytes());
    write("Contents/Frameworks/libbrotlidec.1.dylib",
          MachO()
              .library(kIdDylib, "@rpath/libbrotlidec.1.dylib")
              .library(kLoadDylib, "@rpath/libbrotlicommon.1.dylib")
              .build_version(version(11, 0))
              .bytes());
    write("Contents/Frameworks/libbrotlicommon.1.dylib",
          MachO().library(kIdDylib, "@rpath/libbrotlicommon.1.dylib").build_version(version(11, 0)).bytes());
  }
  fs::path root;
};

// The system library under /usr/lib is not in the bundle and still is no problem, and a minimum
// equal to the claimed 11.0 is accepted.
TEST_F(Bundle, ABundleThatCarriesItsLibrariesHasNoProblem) {
  good_bundle();
  EXPECT_EQ(bundle_problems(root, "11.0"), std::vector<std::string>{});
}

TEST_F(Bundle, WhatWouldFailOnAnotherMacIsNamed) {
  struct Case {
    const char* name;
    // Applied to a fresh good bundle, so each case differs from it by one change.
    std::function<void(Bundle&)> change;
    std::string problem;
  };
  const Case cases[] = {
      {"a library left out",
       [](Bundle& b) { fs::remove(b.root / "Contents/Frameworks/libbrotlicommon.1.dylib"); },
       "Contents/Frameworks/libbrotlidec.1.dylib loads @rpath/libbrotlicommon.1.dylib, which the bundle "
       "lacks"},
      {"an rpath into Homebrew",
       [](Bundle& b) {
         // The first rpath still finds the bundled copy, so the complaint is about the second path
         // itself, not a library that can't be found.
         b.write("Contents/MacOS/Wispkins", MachO()
                                                .library(kLoadDylib, "@rpath/libbrotlidec.1.dylib")
                                                .rpath("@executable_path/../Frameworks")
                                                .rpath("/opt/homebrew/lib")
                                                .bytes());
       },
       "Contents/MacOS/Wispkins names /opt/homebrew/lib"},
      {"a library built for a newer macOS",
       [](Bundle& b) {
         b.write("Contents/Frameworks/libbrotlicommon.1.dylib",
                 MachO()
                     .library(kIdDylib, "@rpath/libbrotlicommon.1.dylib")
                     .build_version(version(14, 0))
                     .bytes());
       },
       "Contents/Frameworks/libbrotlicommon.1.dylib needs macOS 14.0, newer than the 11.0 the bundle claims"},
      {"a library that is no Mach-O file",
       [](Bundle& b) { b.write("Contents/Frameworks/libbrotlicommon.1.dylib", "text"); },
       "Contents/Frameworks/libbrotlicommon.1.dylib: too short for a Mach-O header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rewrites all three files, undoing the previous case's change, including a removed library.
    good_bundle();
    c.change(*this);
    const auto problems = bundle_problems(root, "11.0");
    // Looks for the expected message among the problems instead of comparing the whole list, so a
    // change may bring other messages too.
    EXPECT_NE(std::find(problems.begin(), problems.end(), c.problem), problems.end())
        << testing::PrintToString(problems);
  }
}

}  // namespace
}  // namespace wispkins::macos
