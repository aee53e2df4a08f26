#include "core/content/boot.h"

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <vector>

#include "base/json_readers.h"
#include "core/config.h"
#include "core/content/manifest.h"
#include "core/content/store.h"

namespace wispkins {
namespace {

namespace fs = std::filesystem;

// One write per line so that lines from other threads cannot split it.
void diagnostic(const std::string& text) {
  const std::string line = "[content] " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::optional<std::string> asset(Host& host, const std::string& path) {
  if (auto bytes = host.embedded_asset(path)) return bytes;
  return host.embedded_asset("/" + path);
}

// A version directory name: "v" and ASCII digits only, the bare "v" included.
bool is_version_entry(const std::string& name) {
  return !name.empty() && name.front() == 'v' &&
         std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The built-in version, copied into the store; false when seeding has to be abandoned.
bool seed_version(Host& host, const fs::path& root, const Manifest& manifest,
                  const std::string& manifest_bytes, const fs::path& version_dir) {
  std::error_code ec;
  const fs::path staging = root / "seed-staging";
  fs::remove_all(staging, ec);
  for (const FileEntry& file : manifest.files) {
    std::optional<std::string> bytes = asset(host, file.path);
    if (!bytes) {
      diagnostic("seed: embedded asset missing, skipping " + file.path);
      continue;
    }
    const fs::path dest = staging / file.path;
    if (!dest.has_parent_path()) return false;
    if (!make_private_directories(dest.parent_path())) return false;
    if (!write_file_bytes(dest, *bytes)) return false;
    const std::string actual = sha256_hex(*bytes);
    if (actual != file.sha256) {
      diagnostic("seed: " + file.path + " hash drift (manifest " + file.sha256 + " vs actual " + actual +
                 ")");
    }
    // The cache trusts a name as the digest of its content, so a body appears there only complete.
    const fs::path cached = root / "cache" / actual;
    if (!fs::exists(cached, ec)) (void)replace_file(cached, *bytes);
  }
  if (!write_file_bytes(staging / "manifest.json", manifest_bytes)) return false;
  fs::rename(staging, version_dir, ec);
  return !ec;
}

}  // namespace

void settle_content(Host& host) {
  auto root = content_root(host);
  if (!root) return;
  // Before any window exists, so the web views' storage (sign-in tokens among it) starts out private too.
  protect_store(*root);

  Pointer state;
  {
    auto guard = lock_content_state();
    state = read_pointer(*root);
    if (state.pending_revert) {
      if (!state.active.empty() && std::find(state.quarantine.begin(), state.quarantine.end(),
                                             state.active) == state.quarantine.end()) {
        state.quarantine.push_back(state.active);
      }
      if (!state.previous.empty()) state.active = state.previous;
      state.pending_revert = false;
      (void)write_pointer(*root, state);
      diagnostic("reverted to previous version after failed boot");
    }
  }
  if (!state.active.empty()) return;

  std::optional<std::string> manifest_bytes = asset(host, "manifest.json");
  if (!manifest_bytes) return;
  auto value = parse_strict(*manifest_bytes);
  if (!value) return;
  auto manifest = read_manifest(*value);
  // Built-in, so unsigned; its names still must stay inside the store.
  if (!manifest || !check_manifest_files(*manifest)) return;

  const std::string name = "v" + std::to_string(manifest->content_version);
  const fs::path version_dir = *root / name;
  std::error_code ec;
  if (!fs::exists(version_dir, ec) && !seed_version(host, *root, *manifest, *manifest_bytes, version_dir))
    return;

  {
    auto guard = lock_content_state();
    state.active = name;
    (void)write_pointer(*root, state);
    (void)record_accepted(*root, manifest->content_version);
  }
  diagnostic("seeded " + name + " from embedded assets");
}

json get_versions(Host& host) {
  uint64_t content = 0;
  if (auto root = content_root(host)) content = version_number(read_pointer(*root).active);
#if defined(__APPLE__)
  constexpr const char* kPlatform = "macos";
#else
  constexpr const char* kPlatform = "linux";
#endif
  json versions;
  versions["shell"] = std::string(config::kVersion);
  versions["content"] = content;
  versions["platform"] = kPlatform;
  return versions;
}

Result<bool> apply_content(Host& host) {
  auto root = content_root(host);
  if (!root) return fail(root.error());
  {
    auto guard = lock_content_state();
    Pointer state = read_pointer(*root);
    if (state.staged.empty()) return false;
    // The rollback target is the last confirmed version. While the active one is still unconfirmed, the
    // previous one is that version and stays; moving the unconfirmed one into its place would let the sweep
    // below remove the only version known to boot after two unconfirmed activations.
    if (!state.pending_revert || state.previous.empty()) state.previous = state.active;
    state.active = state.staged;
    state.staged.clear();
    state.pending_revert = true;
    if (auto written = write_pointer(*root, state); !written) return fail(written.error());

    // Still under the lock: a download that has just moved its version into place and is waiting to record it
    // as staged must not lose that directory to this sweep.
    std::vector<fs::path> doomed;
    std::error_code ec;
    for (fs::directory_iterator it(*root, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string entry = it->path().filename().string();
      if (is_version_entry(entry) && entry != state.active && entry != state.previous)
        doomed.push_back(it->path());
    }
    for (const fs::path& dir : doomed) fs::remove_all(dir, ec);
  }
  for (const std::string& label : host.window_labels()) {
    (void)host.navigate(label, std::string(config::kContentIndexUrl));
  }
  return true;
}

Status content_ok(Host& host) {
  auto root = content_root(host);
  if (!root) return fail(root.error());
  auto guard = lock_content_state();
  Pointer state = read_pointer(*root);
  if (!state.pending_revert) return {};
  state.pending_revert = false;
  return write_pointer(*root, state);
}

}  // namespace wispkins
