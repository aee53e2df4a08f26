/*
 * Runs the content store's free functions against a fresh data directory and checks both what they
 * return and what they leave on disk. content_root turns the host's data directory into the
 * store's root, and the fixture tests that keep state call it before write_pointer or
 * record_accepted. State travels through current.json: write_pointer puts it there, and
 * read_pointer and active_dir get it back, with the highest-accepted record beside it. The tests
 * without the fixture cover version names, digests and the process-wide lock, and touch no files.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <thread>

#include "content_temp_store.h"
#include "core/content/store.h"

namespace wispkins::test {
namespace {

namespace fs = std::filesystem;

using ContentStore = TempStore;

// The first call has to make the whole tree, the second only the missing cache under an existing
// root. A store without a state file reads as the default Pointer, which names no active version.
TEST_F(ContentStore, RootIsCreatedWithItsCacheOnEveryCall) {
  auto root = content_root(host_);
  ASSERT_TRUE(root.has_value()) << root.error();
  EXPECT_EQ(*root, data_ / "content");
  EXPECT_TRUE(fs::is_directory(data_ / "content" / "cache"));
  fs::remove_all(data_ / "content" / "cache");
  ASSERT_TRUE(content_root(host_).has_value());
  EXPECT_TRUE(fs::is_directory(data_ / "content" / "cache"));
  EXPECT_EQ(read_pointer(*root), Pointer{});
  EXPECT_EQ(active_dir(host_), std::nullopt);
  // Neither making the root nor reading the absent state may create current.json as a side effect.
  EXPECT_FALSE(fs::exists(*root / "current.json"));
}

// Two sources of failure: a host that knows no data directory, whose own text is passed on, and a
// file system that refuses, whose system message is passed on. active_dir has no error to give, so
// it answers nullopt.
TEST_F(ContentStore, RootErrorsAreTheHostsOrTheSystemsText) {
  host_.data_directory.reset();
  auto unknown = content_root(host_);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), "unknown path");
  EXPECT_EQ(active_dir(host_), std::nullopt);

  put(data_ / "plain-file", "x");
  host_.data_directory = data_ / "plain-file";
  auto blocked = content_root(host_);
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error(), std::make_error_code(std::errc::not_a_directory).message());
}

// Reading is all or nothing. A document broken in one place gives Pointer{}, not the fields read
// so far: with "quarantine":["v1",2] the valid "active":"v5" is lost too. Absent keys keep their
// defaults, and unknown keys are skipped but must still be well formed.
TEST_F(ContentStore, StateFileReadsStrictlyOrAsDefaults) {
  // Fields in order: active, previous, staged, pending_revert, quarantine.
  Pointer full{"v3", "v2", "v4", true, {"v1", "v9"}};
  struct Case {
    const char* name;
    std::string text;
    Pointer expected;
  };
  // The NUL case passes its length because a plain literal would end at the NUL: 15 bytes of
  // object, the NUL, then 4 of "junk" make 20. A reader that stopped at the NUL would wrongly
  // accept it as v5.
  const Case cases[] = {
      {"only active", R"({"active":"v5"})", Pointer{"v5", "", "", false, {}}},
      {"any order, whitespace, unknown key",
       " {\"quarantine\":[\"v1\",\"v9\"], \"extra\":{\"x\":[1]}, \"pending_revert\":true,\n\"staged\":\"v4\","
       "\"previous\":\"v2\",\"active\":\"v3\"}\n",
       full},
      {"active twice", R"({"active":"v5","active":"v6"})", Pointer{}},
      {"pending_revert as string", R"({"active":"v5","pending_revert":"true"})", Pointer{}},
      {"active null", R"({"active":null,"previous":"v1"})", Pointer{}},
      {"text after the object", R"({"active":"v5"} {})", Pointer{}},
      {"text after a NUL after the object", std::string("{\"active\":\"v5\"}\0junk", 20), Pointer{}},
      {"not UTF-8", "{\"active\":\"v5\xff\"}", Pointer{}},
      {"not an object", R"(["v5"])", Pointer{}},
      {"quarantine holds a number", R"({"active":"v5","quarantine":["v1",2]})", Pointer{}},
      {"quarantine is a string", R"({"active":"v5","quarantine":"v1"})", Pointer{}},
      {"truncated", R"({"active":"v5")", Pointer{}},
      {"empty file", "", Pointer{}},
      // The written form and its near relatives, next to forms that need the general reader.
      {"written form", content_state_text(full), full},
      {"empty object", " {\t}\r\n", Pointer{}},
      {"tabs and returns between tokens", "{\t\"staged\"\r:\n\"v4\" ,\"quarantine\" : [ ] }",
       Pointer{"", "", "v4", false, {}}},
      {"escaped characters", R"({"active":"v\u0035","previous":"a\"b\\c"})",
       Pointer{"v5", "a\"b\\c", "", false, {}}},
      {"UTF-8 beyond ASCII", "{\"active\":\"v\xc3\xa9\"}", Pointer{"v\xc3\xa9", "", "", false, {}}},
      {"unknown key before the known ones", R"({"x":1.5e3,"active":"v5"})", Pointer{"v5", "", "", false, {}}},
      {"pending_revert twice", R"({"pending_revert":true,"pending_revert":true})", Pointer{}},
      {"quarantine twice", R"({"quarantine":["v1"],"quarantine":[]})", Pointer{}},
      {"duplicate inside an unknown object", R"({"active":"v5","x":{"a":1,"a":2}})", Pointer{}},
      {"control character in a string", "{\"active\":\"v\x01\"}", Pointer{}},
      {"bare word after true", R"({"pending_revert":truex})", Pointer{}},
      {"trailing comma", R"({"active":"v5",})", Pointer{}},
      {"trailing comma in quarantine", R"({"quarantine":["v1",]})", Pointer{}},
      {"quarantine holds null", R"({"quarantine":[null]})", Pointer{}},
      {"second object", R"({"active":"v5"}{"active":"v6"})", Pointer{}},
      {"unterminated string", R"({"active":"v5)", Pointer{}},
  };
  auto root = content_root(host_);
  ASSERT_TRUE(root.has_value());
  for (const Case& c : cases) {
    put(*root / "current.json", c.text);
    EXPECT_EQ(read_pointer(*root), c.expected) << c.name;
  }
  // The file has to go first, since a directory cannot be created over it.
  fs::remove(*root / "current.json");
  fs::create_directory(*root / "current.json");  // unreadable as a file
  EXPECT_EQ(read_pointer(*root), Pointer{});
}

// content itself is a directory here, yet a root whose cache cannot be made counts as a failure,
// and active_dir follows suit.
TEST_F(ContentStore, RootFailsWhenCacheIsNotADirectory) {
  put(data_ / "content" / "cache", "a file where the directory belongs");
  auto root = content_root(host_);
  ASSERT_FALSE(root.has_value());
  EXPECT_EQ(root.error(), std::make_error_code(std::errc::not_a_directory).message());
  EXPECT_EQ(active_dir(host_), std::nullopt);
}

// The sizes sit on and around 4096, and go on to 65536 and 300000, to catch a reader that loses or
// repeats bytes at a buffer edge. Size 0 must give an empty string, not the nullopt that means
// failure.
TEST_F(ContentStore, ReadsWholeFilesOfAnySize) {
  std::string pattern;
  // Gives "0,7919,15838," and so on, so a lost or swapped block changes the bytes and not just the
  // length.
  for (int i = 0; pattern.size() < 300000; ++i) pattern += std::to_string(i * 7919) + ",";
  for (size_t size :
       {size_t{0}, size_t{1}, size_t{4095}, size_t{4096}, size_t{4097}, size_t{65536}, size_t{300000}}) {
    const fs::path file = data_ / ("file-" + std::to_string(size));
    put(file, pattern.substr(0, size));
    auto bytes = read_file_bytes(file);
    ASSERT_TRUE(bytes.has_value()) << size;
    EXPECT_EQ(*bytes, pattern.substr(0, size)) << size;
    EXPECT_EQ(read_file_bytes(file.c_str()), bytes) << size;
  }
#if defined(__linux__)
  // No size to go by: read until the end.
  auto status = read_file_bytes(fs::path("/proc/self/status"));
  // Files under /proc report a size of 0, so a reader that trusted it would return an empty string
  // here.
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->starts_with("Name:")) << *status;
  EXPECT_TRUE(status->ends_with("\n"));
#endif

  // On Linux a directory can be opened for reading and only the read itself fails, so nullopt has
  // to cover a failed read as well as a failed open.
  fs::create_directory(data_ / "a-directory");
  EXPECT_EQ(read_file_bytes(data_ / "a-directory"), std::nullopt);
  EXPECT_EQ(read_file_bytes(data_ / "missing"), std::nullopt);
}

// The text has a fixed key order, no spaces and no final newline, and writes empty fields out
// instead of leaving them off. Quotes inside names are escaped.
TEST_F(ContentStore, WrittenFormIsOneExactLine) {
  EXPECT_EQ(content_state_text(Pointer{}),
            R"({"active":"","previous":"","staged":"","pending_revert":false,"quarantine":[]})");
  EXPECT_EQ(
      content_state_text(Pointer{"v3", "v2", "", true, {"v1", "v\"9"}}),
      R"({"active":"v3","previous":"v2","staged":"","pending_revert":true,"quarantine":["v1","v\"9"]})");

  auto root = content_root(host_);
  ASSERT_TRUE(root.has_value());
  Pointer state{"v7", "v6", "v8", true, {"v5"}};
  ASSERT_TRUE(write_pointer(*root, state).has_value());
  EXPECT_EQ(get(*root / "current.json"), content_state_text(state));
  // The state goes to current.json.tmp first and then takes the real name, so nothing may remain
  // under the temporary one.
  EXPECT_FALSE(fs::exists(*root / "current.json.tmp"));
  EXPECT_EQ(read_pointer(*root), state);
}

// Because the new state is written to the temporary name first, a failure there comes before
// current.json is touched.
TEST_F(ContentStore, FailedWriteLeavesTheStateFileAsItWas) {
  auto root = content_root(host_);
  ASSERT_TRUE(root.has_value());
  Pointer before{"v1", "", "", false, {}};
  ASSERT_TRUE(write_pointer(*root, before).has_value());
  fs::create_directory(*root / "current.json.tmp");  // the temporary cannot be opened for writing
  auto status = write_pointer(*root, Pointer{"v2", "v1", "", true, {}});
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error(), std::make_error_code(std::errc::is_a_directory).message());
  EXPECT_EQ(read_pointer(*root), before);

  fs::remove(*root / "current.json.tmp");
  // A leftover from an interrupted write must neither block the next one nor mix into its content.
  put(*root / "current.json.tmp", "stale and partial {");
  ASSERT_TRUE(write_pointer(*root, Pointer{"v2", "v1", "", true, {}}).has_value());
  EXPECT_EQ(read_pointer(*root).active, "v2");
}

// lstat looks at a link itself, not its target. The mask 07777 keeps the setuid, setgid and sticky
// bits, so a stray one also fails a comparison with 0700. If lstat fails, the zeroed struct makes
// this return 0.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// The data directory holds the content store and the web views' storage, sign-in tokens among it: the user's
// alone, whatever the umask, and a store from before is made so at the next start.
TEST_F(ContentStore, DirectoriesAndFilesArePrivateToTheUser) {
  // Under 022 a directory requested as 0777 would come out 0755 and a file requested as 0666 would
  // come out 0644, so the private modes have to come from the store. The umask belongs to the
  // whole process, hence the restore below.
  const mode_t umask_before = ::umask(022);
  // Neither level exists yet, so content_root has to create the parents too, and they must be
  // private as well.
  host_.data_directory = data_ / "share" / "app";
  auto root = content_root(host_);
  ASSERT_TRUE(root.has_value()) << root.error();
  ASSERT_TRUE(write_pointer(*root, Pointer{"v1", "", "", false, {}}).has_value());
  ASSERT_TRUE(record_accepted(*root, 1).has_value());
  ASSERT_TRUE(write_file_bytes(*root / "plain", "x").has_value());
  ASSERT_TRUE(make_private_directories(*root / "v1" / "a" / "b").has_value());
  ::umask(umask_before);
  for (const fs::path& dir : {data_ / "share", data_ / "share" / "app", *root, *root / "cache", *root / "v1",
                              *root / "v1" / "a", *root / "v1" / "a" / "b"}) {
    EXPECT_EQ(mode_of(dir), 0700u) << dir;
  }
  for (const fs::path& file : {*root / "current.json", *root / "highest-accepted", *root / "plain"}) {
    EXPECT_EQ(mode_of(file), 0600u) << file;
  }

  // An older store, open to everyone: the two directories above it all are closed, nothing else is touched.
  fs::permissions(data_ / "share" / "app", fs::perms::owner_all | fs::perms::group_read |
                                               fs::perms::group_exec | fs::perms::others_read |
                                               fs::perms::others_exec);
  fs::permissions(*root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  // 0604 is a mode the store's own writes do not give, so finding it again shows that the file was
  // left alone.
  fs::permissions(*root / "current.json",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  protect_store(*root);
  EXPECT_EQ(mode_of(data_ / "share" / "app"), 0700u);
  EXPECT_EQ(mode_of(*root), 0700u);
  EXPECT_EQ(mode_of(*root / "current.json"), 0604u);
}

// Temporary files have fixed names in a known place. Another program that put a link there must not get the
// shell to write through it: the link is replaced, its target (existing or not) stays as it was.
TEST_F(ContentStore, APlantedLinkAtATemporaryNameIsNeverWrittenThrough) {
  auto root = content_root(host_);
  ASSERT_TRUE(root.has_value());
  put(data_ / "victim", "precious");
  struct Case {
    const char* name;
    std::string temp;
    std::function<Status()> write;
    std::string written;  // the file the write makes, and what it holds
    std::string expected;
  };
  const Pointer state{"v2", "v1", "", false, {}};
  const Case cases[] = {
      {"state file", "current.json.tmp", [&] { return write_pointer(*root, state); }, "current.json",
       content_state_text(state)},
      {"highest version", "highest-accepted.tmp", [&] { return record_accepted(*root, 7); },
       "highest-accepted", "7"},
      {"any replaced file", "other.tmp", [&] { return replace_file(*root / "other", "new"); }, "other",
       "new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The existing target shows whether old bytes were overwritten, the missing one whether a file
    // was created through the link. The second round also replaces a file that the first one
    // wrote.
    for (const fs::path& target : {data_ / "victim", data_ / "made-through-a-link"}) {
      fs::create_symlink(target, *root / c.temp);
      auto status = c.write();
      ASSERT_TRUE(status.has_value()) << status.error();
      EXPECT_EQ(get(data_ / "victim"), "precious");
      EXPECT_FALSE(fs::exists(data_ / "made-through-a-link"));
      // symlink_status does not follow links, so this fails if the planted link itself was moved
      // to the final name.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(*root / c.written)));
      EXPECT_EQ(get(*root / c.written), c.expected);
      // Plain exists follows links and would report a dangling one as absent; the status of the
      // link itself shows it.
      EXPECT_FALSE(fs::exists(fs::symlink_status(*root / c.temp)));
    }
  }
  // A plain write refuses a link in its place rather than follow it.
  fs::create_symlink(data_ / "victim", *root / "linked");
  EXPECT_FALSE(write_file_bytes(*root / "linked", "overwritten").has_value());
  EXPECT_EQ(get(data_ / "victim"), "precious");
}

// The highest version accepted is remembered beside the state file; without a readable record it is the
// highest version the store still knows of, never 0 while there is one.
TEST_F(ContentStore, HighestAcceptedIsRememberedAndNeverBelowWhatTheStoreHolds) {
  auto root = content_root(host_);
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(highest_accepted(*root), 0u);
  struct Case {
    const char* name;
    std::function<void()> setup;
    uint64_t expected;
  };
  const Case cases[] = {
      {"record only", [&] { put(*root / "highest-accepted", "7"); }, 7},
      {"active above the record",
       [&] {
         // The larger of the two counts: record 7 against active v9 gives 9.
         put(*root / "highest-accepted", "7");
         ASSERT_TRUE(write_pointer(*root, Pointer{"v9", "", "", false, {}}));
       },
       9},
      {"unreadable record, every field of the state",
       [&] {
         // "seven" is no number, so the state decides: 2, 1, 4, 6 and 3 give 6, which comes from a
         // quarantined version.
         put(*root / "highest-accepted", "seven");
         ASSERT_TRUE(write_pointer(*root, Pointer{"v2", "v1", "v4", false, {"v6", "v3"}}));
       },
       6},
      {"record a directory, damaged state, version directories",
       [&] {
         // With neither record nor state readable, only directory names are left. v8 and v12
         // compare as numbers, so 12 wins although "v8" sorts later as text; the other names are
         // not versions.
         fs::create_directory(*root / "highest-accepted");
         put(*root / "current.json", "{damaged");
         for (const char* name : {"v8", "v12", "v", "v4a", "w99", "staging"})
           fs::create_directory(*root / name);
       },
       12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.setup();
    EXPECT_EQ(highest_accepted(*root), c.expected);
    // remove_all takes files and directories alike and accepts missing names, so one list clears
    // up after each case. A v12 left behind would raise the result of a later one.
    for (const char* name : {"highest-accepted", "current.json", "v8", "v12", "v", "v4a", "w99", "staging"}) {
      fs::remove_all(*root / name);
    }
  }

  ASSERT_TRUE(record_accepted(*root, 5).has_value());
  ASSERT_TRUE(record_accepted(*root, 3).has_value());
  EXPECT_EQ(get(*root / "highest-accepted"), "5") << "a lower version never lowers the record";
  // The record holds 5 and the store v8, so accepting 6 writes 8: the new record is the highest of
  // all three.
  ASSERT_TRUE(write_pointer(*root, Pointer{"v8", "", "", false, {}}).has_value());
  ASSERT_TRUE(record_accepted(*root, 6).has_value());
  EXPECT_EQ(get(*root / "highest-accepted"), "8");
}

// An empty active gives nullopt even with previous and staged set; there is no fallback to them.
// Otherwise the path is just root and name joined, with no look at the disk.
TEST_F(ContentStore, ActiveDirNamesTheActiveVersionWhetherOrNotItExists) {
  auto root = content_root(host_);
  ASSERT_TRUE(root.has_value());
  ASSERT_TRUE(write_pointer(*root, Pointer{"", "v1", "v2", false, {}}).has_value());
  EXPECT_EQ(active_dir(host_), std::nullopt);
  ASSERT_TRUE(write_pointer(*root, Pointer{"v12", "", "", false, {}}).has_value());
  EXPECT_EQ(active_dir(host_), *root / "v12");
  EXPECT_FALSE(fs::exists(*root / "v12"));
}

// A name is a lower-case v, at most one plus sign, then digits to the end. Anything else gives 0,
// the same answer as "v0". The largest value is 2^64 - 1; one more gives 0 instead of wrapping or
// being capped.
TEST(ContentVersionNames, NumberOfAName) {
  struct Case {
    std::string_view name;
    uint64_t expected;
  };
  const Case cases[] = {
      {"v12", 12}, {"v0", 0},   {"v007", 7}, {"v+5", 5}, {"v18446744073709551615", 18446744073709551615ull},
      {"v", 0},    {"12", 0},   {"v1x", 0},  {"", 0},    {"v18446744073709551616", 0},
      {"v+", 0},   {"v++5", 0}, {"v-5", 0},  {"vv5", 0}, {"V5", 0},
      {" v5", 0},  {"v5 ", 0},  {"v 5", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(version_number(c.name), c.expected) << c.name;
}

TEST(ContentDigests, Sha256IsLowerCaseHex) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The explicit length makes both bytes count, the NUL included.
  EXPECT_EQ(sha256_hex(std::string("\0\xff", 2)),
            "06eb7d6a69ee19e5fbdf749018d3d2abfa04bcbd1365db312eb86dc7169389b8");
}

TEST(ContentDigests, PiecesGiveTheDigestOfTheWhole) {
  // The FIPS 180 long message: a million "a", across many blocks.
  const std::string million(1000000, 'a');
  const std::string expected = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";
  EXPECT_EQ(sha256_hex(million), expected);
  // One object serves all piece sizes, so each round also relies on hex() having reset it.
  Sha256 digest;
  // SHA-256 works on 64-byte blocks: 63 and 65 drift across the block edges, 64 hits them exactly,
  // and the large sizes hold many blocks at once. With 63 the last piece is a single byte, as
  // 15873 * 63 = 999999.
  for (size_t piece : {size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{16384}, size_t{131072}}) {
    for (size_t at = 0; at < million.size(); at += piece) {
      digest.update(std::string_view(million).substr(at, piece));
    }
    EXPECT_EQ(digest.hex(), expected) << "pieces of " << piece;
  }
  // After hex() it starts over.
  digest.update("ab");
  // An empty piece must change nothing, in the middle of a message too.
  digest.update("");
  digest.update("c");
  EXPECT_EQ(digest.hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(digest.hex(), sha256_hex(""));
}

TEST(ContentStateLock, IsOneLockForTheWholeProcess) {
  auto held = lock_content_state();
  ASSERT_TRUE(held.owns_lock());
  bool other_got_it = true;
  // The attempt needs a second thread, since try_lock on a std::mutex by the thread that already
  // holds it is undefined. The flag starts as true, so the test passes only if the attempt really
  // ran and failed.
  std::thread other([&] { other_got_it = held.mutex()->try_lock(); });
  other.join();
  EXPECT_FALSE(other_got_it);
  // Without this the next lock_content_state would wait on this same thread. Unlocking keeps the
  // association, so held.mutex() can still be compared below.
  held.unlock();
  auto again = lock_content_state();
  EXPECT_EQ(again.mutex(), held.mutex());
}

}  // namespace
}  // namespace wispkins::test
