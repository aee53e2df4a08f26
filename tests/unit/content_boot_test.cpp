/*
 * Exercises the life of a content version in the on-disk store, against a fake host.
 * settle_content runs at start: it rolls back an activation that was not confirmed, then seeds the
 * store from the host's assets if no version is active. apply_content switches to a staged
 * version, marks it unconfirmed, clears out old versions and navigates the windows; content_ok
 * then confirms it. They all work on current.json, which the tests set and inspect through
 * write_pointer and read_pointer, so the store's directory has to exist before a pointer is
 * written.
 */
#include <gtest/gtest.h>

#include "content_temp_store.h"
#include "core/content/boot.h"
#include "core/content/manifest.h"
#include "core/content/store.h"

namespace wispkins::test {
namespace {

namespace fs = std::filesystem;

using ContentBoot = TempStore;

// What get_versions reports on the platform the tests run on.
#if defined(__APPLE__)
constexpr const char* kNoContentVersions = R"({"shell":"0.2.0","content":0,"platform":"macos"})";
#else
constexpr const char* kNoContentVersions = R"({"shell":"0.2.0","content":0,"platform":"linux"})";
#endif
constexpr const char* kRevertLine = "[content] reverted to previous version after failed boot\n";

// settle_content with its standard error captured.
std::string settle(FakeHost& host) {
  testing::internal::CaptureStderr();
  settle_content(host);
  return testing::internal::GetCapturedStderr();
}

TEST_F(ContentBoot, CleanMachineWithOnlyTheBootstrapPageDoesNothing) {
  // A page with no manifest.json beside it is nothing to seed from, so a start creates the store's
  // directories but no pointer, and version 0 is reported.
  host_.assets["index.html"] = "<html>bootstrap</html>";
  EXPECT_EQ(settle(host_), "");
  EXPECT_FALSE(fs::exists(root() / "current.json"));
  EXPECT_TRUE(fs::is_directory(root() / "cache"));
  EXPECT_EQ(get_versions(host_).dump(), kNoContentVersions);

  host_.data_directory.reset();
  EXPECT_EQ(settle(host_), "");
  EXPECT_EQ(get_versions(host_).dump(), kNoContentVersions);
}

// A store made before its directories were private is closed at the next start, before any web view (whose
// storage lives in the same data directory) exists.
TEST_F(ContentBoot, StartMakesAnOpenStorePrivate) {
  // content_root creates the directories, which have to exist before their permissions can be
  // loosened.
  ASSERT_TRUE(content_root(host_).has_value());
  const auto open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                    fs::perms::others_read | fs::perms::others_exec;
  fs::permissions(data_, open);
  fs::permissions(root(), open);
  EXPECT_EQ(settle(host_), "");
  EXPECT_EQ(fs::status(data_).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(root()).permissions(), fs::perms::owner_all);
}

TEST_F(ContentBoot, UnconfirmedActivationIsRolledBackOnce) {
  struct Case {
    const char* name;
    Pointer before;
    Pointer after;
    std::string line;
  };
  const Case cases[] = {
      {"v2 to v3 unconfirmed", {"v3", "v2", "", true, {}}, {"v2", "v2", "", false, {"v3"}}, kRevertLine},
      {"first activation unconfirmed", {"v3", "", "", true, {}}, {"v3", "", "", false, {"v3"}}, kRevertLine},
      {"already quarantined",
       {"v3", "v2", "v4", true, {"v1", "v3"}},
       {"v2", "v2", "v4", false, {"v1", "v3"}},
       kRevertLine},
      {"confirmed", {"v3", "v2", "", false, {"v1"}}, {"v3", "v2", "", false, {"v1"}}, ""},
  };
  // Reverting makes the second field active, clears the flag and adds the failed version to the
  // last list: v3 with v2 behind it becomes v2, with v3 listed. A version already listed isn't
  // added twice, and a staged v4 survives. With nothing to fall back on, v3 stays active even
  // though it is now listed.
  for (const Case& c : cases) {
    ASSERT_TRUE(content_root(host_).has_value());
    ASSERT_TRUE(write_pointer(root(), c.before).has_value());
    EXPECT_EQ(settle(host_), c.line) << c.name;
    EXPECT_EQ(read_pointer(root()), c.after) << c.name;
    const std::string settled = get(root() / "current.json");
    EXPECT_EQ(settle(host_), "") << c.name << ": a second start";
    EXPECT_EQ(get(root() / "current.json"), settled) << c.name;
  }
}

// Gives the host a built-in version 4 with deliberate gaps: img/x.png is in the manifest but has
// no asset, and the digest given for style.css is wrong though its size, 6, is right.
class ContentSeed : public TempStore {
 protected:
  void SetUp() override {
    TempStore::SetUp();
    index_ = "<html>seeded</html>";
    app_ = "console.log(1)";
    css_ = "body{}";
    drifted_digest_ = std::string(64, '0');
    Manifest m;
    m.content_version = 4;
    m.files = {{"index.html", sha256_hex(index_), 19},
               {"img/x.png", std::string(64, 'c'), 3},
               {"assets/app.js", sha256_hex(app_), 14},
               {"style.css", drifted_digest_, 6}};
    // Stored as it is, bytes and all: the unusual spacing must survive.
    manifest_bytes_ = "  " + manifest_text(m) + "\n";
    host_.assets["manifest.json"] = manifest_bytes_;
    host_.assets["index.html"] = index_;
    host_.assets["/assets/app.js"] = app_;  // found only through the "/" lookup
    host_.assets["style.css"] = css_;
  }

  std::string index_, app_, css_, drifted_digest_, manifest_bytes_;
};

TEST_F(ContentSeed, BuiltInVersionIsCopiedCachedAndActivated) {
  // Staging left by an interrupted start must be emptied before use, or leftover.txt would end up
  // inside v4.
  put(root() / "seed-staging" / "leftover.txt", "from an abandoned start");
  const std::string err = settle(host_);
  // Messages come in manifest order. Neither a missing asset nor a wrong digest stops the seed:
  // the first file is left out, the second is stored as it is.
  EXPECT_EQ(err,
            "[content] seed: embedded asset missing, skipping img/x.png\n"
            "[content] seed: style.css hash drift (manifest " +
                drifted_digest_ + " vs actual " + sha256_hex(css_) +
                ")\n"
                "[content] seeded v4 from embedded assets\n");
  // The fourth field is false: a seeded version awaits no confirmation, so the next start won't
  // roll it back.
  EXPECT_EQ(read_pointer(root()), (Pointer{"v4", "", "", false, {}}));
  const fs::path v4 = root() / "v4";
  EXPECT_EQ(get(v4 / "index.html"), index_);
  EXPECT_EQ(get(v4 / "assets" / "app.js"), app_);
  EXPECT_EQ(get(v4 / "style.css"), css_);
  EXPECT_EQ(get(v4 / "manifest.json"), manifest_bytes_);
  EXPECT_FALSE(fs::exists(v4 / "img"));
  EXPECT_FALSE(fs::exists(v4 / "leftover.txt"));
  EXPECT_FALSE(fs::exists(root() / "seed-staging"));
  // Cache entries are named by the digest of the actual bytes, so style.css is found under its
  // real hash and not under the one the manifest claims.
  for (const std::string* body : {&index_, &app_, &css_})
    EXPECT_EQ(get(root() / "cache" / sha256_hex(*body)), *body);
  EXPECT_FALSE(fs::exists(root() / "cache" / drifted_digest_));
  EXPECT_EQ(get_versions(host_)["content"], 4);
  EXPECT_EQ(get(root() / "highest-accepted"), "4") << "a seeded version is accepted like a downloaded one";

  EXPECT_EQ(settle(host_), "");
}

TEST_F(ContentSeed, ExistingVersionDirectoryIsOnlyRecorded) {
  // An existing v4 is activated as it stands: nothing is overwritten or filled in, so
  // manifest.json stays absent and no skip or drift lines are printed.
  put(root() / "v4" / "index.html", "already here");
  EXPECT_EQ(settle(host_), "[content] seeded v4 from embedded assets\n");
  EXPECT_EQ(read_pointer(root()).active, "v4");
  EXPECT_EQ(get(root() / "v4" / "index.html"), "already here");
  EXPECT_FALSE(fs::exists(root() / "v4" / "manifest.json"));
}

TEST_F(ContentSeed, RolledBackToNothingSeedsAfterTheRevertLine) {
  ASSERT_TRUE(content_root(host_).has_value());
  // Pending with neither an active nor a previous version: the revert leaves nothing active, so
  // the same start goes on to seed v4. The empty name isn't added to the last list, and the staged
  // v9 is kept.
  ASSERT_TRUE(write_pointer(root(), Pointer{"", "", "v9", true, {}}).has_value());
  EXPECT_EQ(settle(host_).substr(0, std::string(kRevertLine).size()), kRevertLine);
  EXPECT_EQ(read_pointer(root()), (Pointer{"v4", "", "v9", false, {}}));
}

TEST_F(ContentSeed, UnusableBuiltInManifestsAreAbandonedSilently) {
  struct Case {
    const char* name;
    std::string manifest;
  };
  const Case cases[] = {
      {"empty file list", R"({"contentVersion":4,"files":[]})"},
      {"not a manifest", R"({"contentVersion":"4","files":[]})"},
      {"repeated key", R"({"contentVersion":4,"contentVersion":5,"files":[]})"},
      {"not JSON", "<html>"},
      {"path leaving the store",
       R"({"contentVersion":4,"files":[{"path":"../../evil","sha256":")" + std::string(64, 'a') + R"("}]})"},
  };
  // Supplying the asset means the last case can't pass just because the lookup found nothing. Seen
  // from seed-staging, the path climbs to data_, hence the check after the loop.
  host_.assets["../../evil"] = "x";
  for (const Case& c : cases) {
    host_.assets["manifest.json"] = c.manifest;
    EXPECT_EQ(settle(host_), "") << c.name;
    EXPECT_FALSE(fs::exists(root() / "current.json")) << c.name;
    EXPECT_FALSE(fs::exists(root() / "v4")) << c.name;
    EXPECT_FALSE(fs::exists(root() / "seed-staging")) << c.name;
  }
  EXPECT_FALSE(fs::exists(data_ / "evil"));
}

using ContentActivation = TempStore;

TEST_F(ContentActivation, StagedVersionBecomesActiveAndOldVersionsGo) {
  for (const char* dir : {"v1", "v2", "v3", "v", "v4a", "staging"}) put(root() / dir / "index.html", dir);
  put(root() / "v7", "a file with a version name");
  ASSERT_TRUE(content_root(host_).has_value());
  // v3 is staged over v2, with v1 behind it. Activation shifts each along: v3 active, v2 previous,
  // nothing staged. v1 is then named nowhere and can be removed.
  ASSERT_TRUE(write_pointer(root(), Pointer{"v2", "v1", "v3", false, {"v0"}}).has_value());
  host_.add_window("main");
  host_.add_window("overlay-1");

  auto applied = apply_content(host_);
  ASSERT_TRUE(applied.has_value()) << applied.error();
  EXPECT_TRUE(*applied);
  EXPECT_EQ(read_pointer(root()), (Pointer{"v3", "v2", "", true, {"v0"}}));
  // Cleanup goes by name: v followed by digits alone, where a bare v and the plain file v7 count
  // too. v4a doesn't fit the pattern, and v2 and v3 are spared because the pointer still names
  // them.
  for (const char* gone : {"v1", "v", "v7"}) EXPECT_FALSE(fs::exists(root() / gone)) << gone;
  for (const char* kept : {"v2", "v3", "v4a", "cache", "staging", "current.json"}) {
    EXPECT_TRUE(fs::exists(root() / kept)) << kept;
  }
  EXPECT_EQ(host_.windows["main"].url, "wfcontent://localhost/index.html");
  EXPECT_EQ(host_.windows["overlay-1"].url, "wfcontent://localhost/index.html");
  // Each window is navigated once; its rendering path is the host's to keep right across the load.
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"navigate main wfcontent://localhost/index.html",
                                                   "navigate overlay-1 wfcontent://localhost/index.html"}));
}

TEST_F(ContentActivation, NothingStagedTouchesNothing) {
  // v1 is outdated, yet must survive: cleanup belongs to a real switch and isn't run when
  // apply_content returns false.
  put(root() / "v1" / "index.html", "1");
  put(root() / "v9" / "index.html", "9");
  ASSERT_TRUE(content_root(host_).has_value());
  ASSERT_TRUE(write_pointer(root(), Pointer{"v9", "", "", false, {}}).has_value());
  const std::string state = get(root() / "current.json");
  host_.add_window("main");

  auto applied = apply_content(host_);
  ASSERT_TRUE(applied.has_value());
  EXPECT_FALSE(*applied);
  EXPECT_TRUE(host_.calls.empty());
  EXPECT_EQ(host_.windows["main"].url, "");
  EXPECT_TRUE(fs::exists(root() / "v1"));
  EXPECT_EQ(get(root() / "current.json"), state);
}

TEST_F(ContentActivation, StoreErrorsAreReturnedAndChangeNothing) {
  put(root() / "v1" / "index.html", "1");
  ASSERT_TRUE(content_root(host_).has_value());
  ASSERT_TRUE(write_pointer(root(), Pointer{"v2", "", "v3", false, {}}).has_value());
  host_.add_window("main");
  // The pointer is written through current.json.tmp, so a directory of that name blocks the write
  // while current.json stays readable.
  fs::create_directory(root() / "current.json.tmp");

  auto applied = apply_content(host_);
  ASSERT_FALSE(applied.has_value());
  EXPECT_EQ(applied.error(), std::make_error_code(std::errc::is_a_directory).message());
  // The pointer is written before anything else changes; when that fails, v1 isn't cleaned up and
  // no window navigates.
  EXPECT_EQ(read_pointer(root()), (Pointer{"v2", "", "v3", false, {}}));
  EXPECT_TRUE(fs::exists(root() / "v1"));
  EXPECT_TRUE(host_.calls.empty());

  host_.data_directory.reset();
  EXPECT_EQ(apply_content(host_).error(), "unknown path");
  EXPECT_EQ(content_ok(host_).error(), "unknown path");
}

TEST_F(ContentActivation, ConfirmationWritesOnlyWhenSomethingAwaitsIt) {
  ASSERT_TRUE(content_root(host_).has_value());
  ASSERT_TRUE(write_pointer(root(), Pointer{"v3", "v2", "", true, {}}).has_value());
  ASSERT_TRUE(content_ok(host_).has_value());
  EXPECT_EQ(read_pointer(root()), (Pointer{"v3", "v2", "", false, {}}));
  // Any write would now fail, so a second success proves that nothing was written.
  fs::create_directory(root() / "current.json.tmp");
  EXPECT_TRUE(content_ok(host_).has_value());
  EXPECT_EQ(read_pointer(root()), (Pointer{"v3", "v2", "", false, {}}));

  // The obstacle has to go while the pending state is set up, then return so that content_ok is
  // the write that fails.
  fs::remove(root() / "current.json.tmp");
  ASSERT_TRUE(write_pointer(root(), Pointer{"v3", "v2", "", true, {}}).has_value());
  fs::create_directory(root() / "current.json.tmp");
  auto refused = content_ok(host_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(read_pointer(root()).pending_revert, true);
}

}  // namespace
}  // namespace wispkins::test
