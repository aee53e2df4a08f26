/*
 * Implements the publisher's commands and the table that ties a CommandSpec to the function that
 * runs it. A command settles its option values first (misused), then touches files and keys
 * (failed or succeeded). run_publish and run_dev both go through publish_version, which stages the
 * files while they are signed, moves them into place as vN and replaces the channel's manifest
 * last. verify_root reads that layout back, and run_serve and run_dev hand the same root to
 * update_service. The layout on disk is what these commands share, so its names must agree across
 * them.
 */
#include "commands.h"

#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "base/json_readers.h"
#include "bundle.h"
#include "core/content/manifest.h"
#include "core/content/store.h"
#include "keys.h"
#include "new_familiar.h"
#include "serve.h"

namespace wispkins::publish {
namespace {

constexpr std::string_view keygen_help = R"(Usage: wispkins-publish keygen KEYFILE [--force]

Creates a new Ed25519 signing key and prints its public key as 64 lower-case
hexadecimal digits. The shell must be built with that public key.

KEYFILE receives one line: the key's 32-byte secret seed as 64 hexadecimal
digits. It is created with mode 0600 and appears complete or not at all. The
secret is never printed. Keep the file private and backed up: whoever holds it
can publish content that every shell built with its public key accepts.

Options:
  --force     replace KEYFILE if it already exists (the old key is lost)
)";

constexpr std::string_view pubkey_help = R"(Usage: wispkins-publish pubkey KEYFILE

Prints the public key of KEYFILE (made by 'keygen') as 64 lower-case
hexadecimal digits.
)";

constexpr std::string_view sign_help =
    R"(Usage: wispkins-publish sign CONTENT_DIR --key KEYFILE --version N --base-url URL
                             [--channel NAME] [--min-shell VERSION]

Prints the signed manifest of every regular file below CONTENT_DIR, as one
line of JSON in the form the shell stores. File paths are relative to
CONTENT_DIR, "/"-separated and sorted byte by byte; hidden files count too.

Refused: symlinks and special files; names the shell could not serve
(anything but letters, digits and -._~!$&'()*+,;=:@, for example spaces,
'%', '?', '#', backslashes or non-ASCII); a top-level "manifest.json" (the
shell keeps the version's own manifest under that name); an empty directory.

Options:
  --key KEYFILE        signing key made by 'keygen'
  --version N          content version number, 1 or more; shells take a
                       version only when it is newer than the one they run
  --base-url URL       prefix of every file's download URL: the shell fetches
                       URL followed directly by the file's path, so it
                       normally ends with "/"
  --channel NAME       release channel recorded in the manifest
  --min-shell VERSION  oldest shell version that may run the content, e.g. 0.2.0
)";

// Both usages are one operand to the parser; run_verify tells them apart by asking whether the
// name is a directory.
constexpr std::string_view verify_help =
    R"(Usage: wispkins-publish verify MANIFEST --pubkey HEX [--origin URL]
       wispkins-publish verify ROOT --pubkey HEX [--origin URL]

Checks a manifest file (or standard input for "-") the way the shell does
before it downloads anything. Prints "ok" and exits 0 when the signature
holds; otherwise prints the shell's reason and exits 1:
  "pubkey must be 32 bytes", "signature error", "manifest sig not hex",
  "sig must be 64 bytes", "manifest signature invalid".

Given a directory, checks a serving root laid out by 'publish' before it is
uploaded: every channel's manifest (channels/NAME/manifest.json) must be
signed with the key, have a base URL that ends with "/vN/" for its version
N, and every file it lists must be in ROOT/vN/ with the signed SHA-256 and
size. A file v1/manifest, the copy a static server without query handling
answers the update request with, must equal one channel's manifest. Prints
one line per channel and exits 1 naming every problem.

Options:
  --pubkey HEX   the publisher's public key, 64 hexadecimal digits
  --origin URL   the update origin the shells are built with: every base
                 URL must start with URL followed by "/"
)";

// The 16 MB follows from kImageBudgetPixels at 4 bytes a pixel: 2048 * 2048 * 4 = 16777216 bytes.
// Change this text together with the budgets in bundle.h.
constexpr std::string_view publish_help =
    R"(Usage: wispkins-publish publish CONTENT_DIR --key KEYFILE --version N
                                --channel NAME --root DIR --base-url URL
                                [--min-shell VERSION] [--force]

Signs CONTENT_DIR (as 'sign' does) and lays it out below the serving root DIR:
  DIR/vN/<files>                         the version's files, at their paths
  DIR/channels/NAME/manifest.json        the channel's current manifest
The channel manifest is replaced in one step (written to ".tmp", then
renamed), so a server never hands out a partial one. 'serve DIR' answers
the shell's update requests from this layout.

--base-url must make URL + path find every file, so it is the public URL of
DIR/vN/ and ends with "/vN/", for example http://127.0.0.1:8787/v3/.

A published version never changes: publishing the same N again with the same
files only points the channel at it (promotion to another channel); with
different files it is refused unless --force replaces the version directory.

Shells never take a version lower than one they already accepted. To roll
back a bad release, publish the old content again under a new, higher N.

Options:
  --key KEYFILE        signing key made by 'keygen'
  --version N          content version number, 1 or more
  --channel NAME       channel to publish on: letters, digits, '.', '_', '-'
  --root DIR           serving root (created when missing)
  --base-url URL       public URL of DIR/vN/
  --min-shell VERSION  oldest shell version that may run the content
  --force              replace an existing DIR/vN with different files

Refused: a folder without index.html at its top (every window of the shell
opens it first). Warned about, on standard error: a file over 1 MB (every
user downloads it) and an image of more than 2048x2048 pixels (shown, it
decodes to more than 16 MB of memory).

Progress goes to standard error, one line per file; the summary to standard
output.
)";

// Reads the manifest fields shared by sign and publish; the error is a usage error.
Result<ManifestFields> fields_from(const Args& args) {
  ManifestFields fields;
  auto version = args.value("--version");
  if (!version) return fail("missing --version");
  auto number = parse_u64(*version);
  // parse_u64 takes digits only, so "-1", "+3", "3 " and a number past 64 bits end here just as
  // "0" does.
  if (!number || *number == 0)
    return fail("--version must be a whole number from 1 up (got '" + *version + "')");
  fields.content_version = *number;
  auto base_url = args.value("--base-url");
  if (!base_url) return fail("missing --base-url");
  fields.base_url = *base_url;
  // Both may be left out for sign and are then empty in the manifest. publish needs a channel and
  // checks for it before calling this.
  fields.min_shell = args.value("--min-shell").value_or("");
  fields.channel = args.value("--channel").value_or("");
  if (auto ok = check_fields(fields); !ok) return fail(ok.error());
  return fields;
}

// Warnings go to standard error so that the standard output of sign stays one line of JSON that
// can be redirected to a file.
void warn(std::string_view command, const std::string& message) {
  std::cerr << "wispkins-publish " << command << ": warning: " << message << "\n";
}

Outcome run_sign(const Args& args) {
  auto key_file = args.value("--key");
  if (!key_file) return misused("missing --key");
  auto fields = fields_from(args);
  if (!fields) return misused(fields.error());
  if (!fields->base_url.ends_with("/")) {
    warn("sign",
         "--base-url does not end with \"/\"; the shell fetches base URL + path with nothing between");
  }
  auto files = list_content(args.positionals[0]);
  if (!files) return failed(files.error());
  auto key = read_key_file(*key_file);
  if (!key) return failed(key.error());
  // No visitor: sign prints the manifest and copies no file.
  auto manifest = sign_content(*files, *fields, *key, nullptr);
  if (!manifest) return failed(manifest.error());
  std::cout << manifest_text(*manifest) << "\n";
  return succeeded();
}

// The cast matters because isxdigit is undefined for negative char values, which bytes above 0x7f
// can be. Empty text passes, so callers check the length themselves.
bool is_hex(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// The problems of one channel's manifest in a serving root; none when the shell would take all of it.
std::vector<std::string> root_problems(const std::filesystem::path& root, const std::string& channel,
                                       const Manifest& manifest, const std::string& public_hex,
                                       const std::optional<std::string>& origin) {
  // Problems are collected instead of returned at the first one, so a manifest with a bad
  // signature still has its base URL, channel and files checked in the same run.
  std::vector<std::string> problems;
  const std::string name = "channel " + channel + ": ";
  if (auto ok = verify_manifest(manifest, public_hex); !ok) problems.push_back(name + ok.error());
  const std::string version_name = "v" + std::to_string(manifest.content_version);
  if (!manifest.base_url.ends_with("/" + version_name + "/")) {
    problems.push_back(name + "base URL " + manifest.base_url + " does not end with /" + version_name + "/");
  }
  if (origin && !manifest.base_url.starts_with(*origin + "/")) {
    problems.push_back(name + "base URL " + manifest.base_url + " is not below " + *origin + "/");
  }
  // The channel is one of the signed fields, so a manifest copied from beta's directory into
  // stable's keeps a good signature and is caught here by its name.
  if (manifest.channel != channel) {
    problems.push_back(name + "the manifest names channel \"" + manifest.channel + "\"");
  }
  for (const auto& file : manifest.files) {
    // Files are looked up under the version the manifest claims, not under its base URL, since the
    // check runs on the local root before anything is uploaded.
    const auto path = root / version_name / file.path;
    auto bytes = read_whole_file(path);
    if (!bytes) {
      problems.push_back(name + version_name + "/" + file.path + " is missing");
    } else if (sha256_hex(*bytes) != file.sha256 || bytes->size() != file.size) {
      problems.push_back(name + version_name + "/" + file.path + " differs from the signed file");
    }
  }
  return problems;
}

Outcome verify_root(const std::filesystem::path& root, const std::string& public_hex,
                    const std::optional<std::string>& origin) {
  namespace fs = std::filesystem;
  std::vector<std::string> problems;
  std::vector<std::string> manifests;  // texts of the channels' manifests, for the v1/manifest copy
  std::error_code error;
  std::vector<fs::path> channels;
  // With the error code, a missing "channels" directory gives an empty range instead of an
  // exception, and the empty list is reported below.
  for (const auto& entry : fs::directory_iterator(root / "channels", error)) channels.push_back(entry.path());
  // Directory order is unspecified; sorting gives the same report for the same root from run to
  // run.
  std::ranges::sort(channels);
  if (channels.empty())
    return failed(root.string() + " has no channels/NAME/manifest.json: nothing is published");
  for (const auto& dir : channels) {
    const std::string channel = dir.filename().string();
    auto text = read_whole_file(dir / "manifest.json");
    if (!text) {
      problems.push_back("channel " + channel + ": " + text.error());
      continue;
    }
    // Kept as raw text and before parsing, because the v1/manifest copy below is compared byte for
    // byte with what the channels hold.
    manifests.push_back(*text);
    auto value = parse_strict(*text);
    // Broken JSON and JSON of the wrong shape are folded into one Result, so a single branch
    // reports either and the loop goes on to the next channel.
    auto manifest = value ? read_manifest(*value) : Result<Manifest>(fail(value.error()));
    if (!manifest) {
      problems.push_back("channel " + channel + ": not a manifest: " + manifest.error());
      continue;
    }
    auto found = root_problems(root, channel, *manifest, public_hex, origin);
    // Channels in order are printed at once; problems wait until the end so that they can be
    // returned together as one failure.
    if (found.empty()) {
      std::cout << "channel " << channel << ": v" << manifest->content_version << ", "
                << manifest->files.size() << " files, ok\n";
    }
    problems.insert(problems.end(), found.begin(), found.end());
  }
  // The copy is optional: when it cannot be read there is nothing to compare. It lies inside v1,
  // the same directory that holds the files of version 1.
  if (auto copy = read_whole_file(root / "v1" / "manifest")) {
    if (std::ranges::find(manifests, *copy) == manifests.end())
      problems.push_back("v1/manifest is no channel's current manifest");
  }
  for (const auto& entry : fs::directory_iterator(root, error)) {
    const std::string name = entry.path().filename().string();
    // These are the names publish_version gives its temporary directories, such as ".v3.staging-"
    // or ".v3.old-" plus six characters. A change of its patterns must be made here too.
    if (name.starts_with(".") &&
        (name.find(".staging-") != std::string::npos || name.find(".old-") != std::string::npos))
      problems.push_back(name + " is left over from an interrupted publish: remove it before uploading");
  }
  if (problems.empty()) return succeeded();
  std::string message;
  for (const auto& problem : problems) message += (message.empty() ? "" : "\n") + problem;
  return failed(message);
}

Outcome run_verify(const Args& args) {
  auto public_hex = args.value("--pubkey");
  if (!public_hex) return misused("missing --pubkey");
  // The length is tested first because is_hex accepts empty text.
  if (public_hex->size() != 64 || !is_hex(*public_hex))
    return misused("--pubkey must be 64 hexadecimal digits");
  auto origin = args.value("--origin");
  if (origin && (origin->empty() || origin->ends_with("/")))
    return misused("--origin must not end with \"/\"");
  const std::string& name = args.positionals[0];
  std::error_code error;
  // "-" means standard input even if a directory of that name exists. A path that cannot be
  // examined counts as no directory here and gets its error text from read_whole_file below.
  if (name != "-" && std::filesystem::is_directory(name, error))
    return verify_root(name, *public_hex, origin);
  std::string text;
  if (name == "-") {
    // Stream buffer iterators copy the input unchanged up to its end, white space included, where
    // formatted reads would skip it.
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    auto bytes = read_whole_file(name);
    if (!bytes) return failed(bytes.error());
    text = std::move(*bytes);
  }
  const std::string shown = name == "-" ? "standard input" : name;
  auto value = parse_strict(text);
  if (!value) return failed(shown + " is not JSON: " + value.error());
  auto manifest = read_manifest(*value);
  if (!manifest) return failed(shown + " is not a manifest: " + manifest.error());
  // A lone manifest has no root beside it, so its listed files are not looked at, and the first
  // problem ends the check; verify_root covers the rest.
  if (auto ok = verify_manifest(*manifest, *public_hex); !ok) return failed(ok.error());
  if (origin && !manifest->base_url.starts_with(*origin + "/"))
    return failed("base URL " + manifest->base_url + " is not below " + *origin + "/");
  std::cout << "ok\n";
  return succeeded();
}

// Hashes of the files of an already published version, in the form of manifest entries.
Result<std::vector<FileEntry>> published_entries(const std::filesystem::path& dir,
                                                 bool skip_leftovers = false) {
  // The entries keep the byte order of list_content. Callers compare them with a manifest's files
  // using ==, which goes position by position, so another order would make equal folders look
  // different.
  auto files = list_content(dir, skip_leftovers);
  if (!files) return fail(files.error());
  std::vector<FileEntry> entries;
  for (const auto& file : *files) {
    auto bytes = read_whole_file(file.source);
    // One unreadable file fails the whole list: a shortened list could be mistaken for a folder
    // from which files were removed.
    if (!bytes) return fail(bytes.error());
    entries.push_back({file.path, sha256_hex(*bytes), bytes->size()});
  }
  return entries;
}

// After a forced replacement, other channels may still offer the old files of the same version number.
void warn_stale_channels(const std::filesystem::path& root, const Manifest& manifest,
                         const std::string& channel) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(root / "channels", error)) {
    // This runs before publish_version replaces the current channel's manifest, so that channel
    // would still show the old files and be warned about for nothing.
    if (entry.path().filename() == channel) continue;
    auto text = read_whole_file(entry.path() / "manifest.json");
    // Manifests that cannot be read or parsed are passed over: the new files are already in place
    // by now and this function can only warn.
    if (!text) continue;
    auto value = parse_strict(*text);
    if (!value) continue;
    auto other = read_manifest(*value);
    // If v3 was replaced for stable, a beta channel on v3 with the old digests is named; a beta
    // channel on v2, or on v3 with the same files as the new manifest, is not.
    if (other && other->content_version == manifest.content_version && other->files != manifest.files) {
      warn("publish", "channel " + entry.path().filename().string() +
                          " still offers the replaced files of v" + std::to_string(manifest.content_version) +
                          "; publish it again");
    }
  }
}

// Every window of the shell opens index.html first: content without one shows nothing and never confirms.
Status check_start_page(const std::vector<SourceFile>& files) {
  // The whole relative path must match, so "docs/index.html" does not count as a start page.
  if (std::ranges::any_of(files, [](const SourceFile& f) { return f.path == "index.html"; })) return {};
  return fail("no index.html at the top of the folder: the shell opens index.html in every window");
}

// A staging directory that is removed unless it was moved into place.
struct Staging {
  // Empty means there is nothing to remove. Keep one owner per directory: the struct can be
  // copied, and the first copy to go out of scope would remove the directory for the others.
  std::filesystem::path path;
  ~Staging() {
    std::error_code ignored;
    // The error is dropped because a destructor must not throw, and a failed publication already
    // carries its own message.
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};

// What one publication did, for the summary lines.
struct Published {
  Manifest manifest;
  // Sum of the signed file sizes, counted while staging, so it is filled in even when the version
  // directory turns out to be unchanged.
  uint64_t bytes = 0;
  std::string placed;  // "new", "unchanged" or "replaced"
  std::filesystem::path version_dir;
  std::filesystem::path channel_manifest;
};

// Signs CONTENT_DIR and lays it out below root as vN plus the channel's manifest. With `show_files` one
// progress line per file goes to standard error.
Result<Published> publish_version(const std::filesystem::path& content_dir, const ManifestFields& fields,
                                  const SecretKey& key, const std::filesystem::path& root, bool force,
                                  bool show_files, bool skip_leftovers = false) {
  namespace fs = std::filesystem;
  const char* command = "publish";
  const std::string version_name = "v" + std::to_string(fields.content_version);
  // Listed and checked here even though run_publish has just done so: run_dev depends on this
  // check for later saves, and the folder may have changed since the caller's look.
  auto files = list_content(content_dir, skip_leftovers);
  if (!files) return fail(files.error());
  if (auto ok = check_start_page(*files); !ok) return fail(ok.error());
  // The update service answers this address itself, so the file could never be downloaded.
  if (fields.content_version == 1 &&
      std::ranges::any_of(*files, [](const SourceFile& f) { return f.path == "manifest"; })) {
    return fail("a top-level file \"manifest\" in v1 would sit at the update service's /v1/manifest");
  }

  const fs::path channel_dir = root / "channels" / fields.channel;
  std::error_code error;
  // This also creates root itself when it is missing, which mkdtemp needs as an existing parent
  // directory.
  fs::create_directories(channel_dir, error);
  if (error) return fail("cannot create " + channel_dir.string() + ": " + error.message());

  // The staging directory is made inside root so that the later rename stays within one file
  // system; a rename across file systems fails. The leading dot keeps it out of highest_version,
  // which looks for names that start with "v". mkdtemp writes the real name over the X's in this
  // string.
  std::string pattern = (root / ("." + version_name + ".staging-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr)
    return fail("cannot create a staging directory in " + root.string());
  // From here on a return on any error also removes the partly filled directory.
  Staging staging{pattern};
  // mkdtemp makes the directory private; a published version is for serving, and the web server that serves
  // it after an upload seldom runs as the publisher.
  fs::permissions(staging.path,
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec,
                  error);
  if (error) return fail("cannot open " + staging.path.string() + " for reading: " + error.message());

  Published published;
  // The index is padded to the digits of the file count: with 120 files the seventh line begins "[
  // 7/120]".
  const int width = static_cast<int>(std::to_string(files->size()).size());
  // sign_content passes in the very bytes it hashes, so what is staged matches the manifest even
  // if the author saves the source file in the middle of the run.
  auto copy = [&](size_t index, size_t count, const FileEntry& entry, const std::string& bytes) -> Status {
    fs::path target = staging.path / entry.path;
    std::error_code ec;
    // Entries such as "img/a/b.png" need their parents first; directories that already exist from
    // an earlier file are no error.
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail("cannot create " + target.parent_path().string() + ": " + ec.message());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing comes before the test because buffered bytes may reach the disk only now, and a full
    // disk would otherwise go unnoticed.
    out.close();
    if (!out) return fail("cannot write " + target.string());
    published.bytes += entry.size;
    if (show_files) {
      std::fprintf(stderr, "[%*zu/%zu] %s (%s)\n", width, index + 1, count, entry.path.c_str(),
                   human_size(entry.size).c_str());
    }
    return {};
  };
  auto manifest = sign_content(*files, fields, key, copy);
  if (!manifest) return fail(manifest.error());

  const fs::path version_dir = root / version_name;
  published.placed = "new";
  // symlink_status does not follow links, so a dangling link named vN also counts as existing and
  // is not taken for a free name.
  if (fs::exists(fs::symlink_status(version_dir))) {
    // Nothing is skipped here: an editor's "x~" inside vN makes it differ from the manifest. A
    // directory that cannot be listed or read counts as different too, and needs --force.
    auto existing = published_entries(version_dir);
    if (existing && *existing == manifest->files) {
      // Staging stays the owner in this case, so the fresh copy is thrown away on return and vN is
      // left untouched. Promoting v3 from beta to stable takes this path; what changes is stable's
      // manifest.
      published.placed = "unchanged";
    } else if (!force) {
      return fail(version_dir.string() +
                  " already holds different files; a published version must not change " +
                  "(publish a higher --version, or use --force to replace it)");
    } else {
      // Swap the old directory out first so the new one appears in one rename.
      std::string old_pattern = (root / ("." + version_name + ".old-XXXXXX")).string();
      if (::mkdtemp(old_pattern.data()) == nullptr)
        return fail("cannot create a directory in " + root.string());
      // The name now belongs to an empty directory. POSIX lets rename put a directory over an
      // empty one, so the old version takes its place and is deleted when this goes out of scope.
      Staging old{old_pattern};
      fs::rename(version_dir, old.path, error);
      if (error) return fail("cannot move " + version_dir.string() + " aside: " + error.message());
      fs::rename(staging.path, version_dir, error);
      if (error)
        return fail("cannot move the new version into " + version_dir.string() + ": " + error.message());
      // The files now live in version_dir; the empty path tells the destructor that there is
      // nothing left to clean up.
      staging.path.clear();
      published.placed = "replaced";
      warn_stale_channels(root, *manifest, fields.channel);
    }
  } else {
    // The finished directory appears under its public name in one step, so a server reading root
    // does not meet a half-copied version.
    fs::rename(staging.path, version_dir, error);
    if (error)
      return fail("cannot move the new version into " + version_dir.string() + ": " + error.message());
    staging.path.clear();
  }

  const fs::path channel_manifest = channel_dir / "manifest.json";
  // The earlier manifest is read just for the warning; a missing or broken one is no obstacle.
  // With v5 on offer, publishing v4 warns and goes on, while publishing v5 again says nothing.
  if (auto current = read_whole_file(channel_manifest)) {
    auto value = parse_strict(*current);
    auto previous = value ? read_manifest(*value) : Result<Manifest>(fail(value.error()));
    if (previous && previous->content_version > fields.content_version) {
      warn(command, "channel " + fields.channel + " offered v" + std::to_string(previous->content_version) +
                        "; shells that already run it will not go back to " + version_name);
    }
  }
  // The manifest goes last because it is what sends shells to vN: the files must be there first.
  // After a failure in any step above, the channel's manifest is still the one it had.
  if (auto ok = replace_file(channel_manifest, manifest_text(*manifest) + "\n"); !ok) return fail(ok.error());
  // Moved only now, since the manifest's text and files were needed up to this point.
  published.manifest = std::move(*manifest);
  published.version_dir = version_dir;
  published.channel_manifest = channel_manifest;
  return published;
}

Outcome run_publish(const Args& args) {
  auto key_file = args.value("--key");
  if (!key_file) return misused("missing --key");
  auto root_arg = args.value("--root");
  if (!root_arg) return misused("missing --root");
  // fields_from treats the channel as optional for the sake of sign, so its absence has to be
  // caught here; an empty name would put manifest.json directly into "channels".
  if (!args.value("--channel")) return misused("missing --channel");
  auto fields = fields_from(args);
  if (!fields) return misused(fields.error());
  const std::string version_name = "v" + std::to_string(fields->content_version);
  if (!fields->base_url.ends_with("/" + version_name + "/")) {
    warn("publish", "--base-url does not end with \"/" + version_name +
                        "/\"; the shell fetches base URL + path, so it must be the public URL of " +
                        version_name + "/");
  }
  // The content is looked at before the key, so that a bad file name is what the author hears about first.
  auto files = list_content(args.positionals[0]);
  if (!files) return failed(files.error());
  if (auto ok = check_start_page(*files); !ok) return failed(args.positionals[0] + ": " + ok.error());
  // Budgets are advice: the publication goes on whatever they say.
  for (const auto& line : budget_warnings(*files)) warn("publish", line);
  auto key = read_key_file(*key_file);
  if (!key) return failed(key.error());

  // Progress lines are on, and editor leftovers are not skipped, so publish covers the same files
  // as sign does for the same folder.
  auto published = publish_version(args.positionals[0], *fields, *key, *root_arg, args.flag("--force"), true);
  if (!published) return failed(published.error());
  std::cout << "published " << version_name << " on channel " << fields->channel << ": "
            << published->manifest.files.size() << " files, " << human_size(published->bytes) << " ("
            << published->placed << " version directory)\n"
            << "  files:    " << published->version_dir.string() << "/\n"
            << "  manifest: " << published->channel_manifest.string() << "\n"
            << "  base URL: " << fields->base_url << "\n"
            << "  key:      " << key->public_hex() << "\n";
  return succeeded();
}

// The default port is written here, in dev_help, and in run_serve and run_dev as a number; change
// them together.
constexpr std::string_view serve_help = R"(Usage: wispkins-publish serve DIR [--port P]

Serves a root laid out by 'publish' on 127.0.0.1 (default port 8787; 0 picks
a free one) as the update service the bootstrap page asks:

  GET /v1/manifest?channel=C&content=N&shell=S
      200 with DIR/channels/C/manifest.json (application/json) when its
      version is newer than N and shell version S may run it; 204 when it is
      not newer, the shell is too old, or nothing is published on C;
      400 when a parameter is missing or N is not a number.
  GET /<path>
      the file DIR/<path> (403 for paths that would leave DIR, 404 when
      missing), so a manifest's base URL http://127.0.0.1:P/vN/ finds its files.

Every response carries "Access-Control-Allow-Origin: *". Prints
"serving DIR on http://127.0.0.1:P" on standard output once it accepts
connections, then one line per request on standard error. Stops cleanly on
SIGINT (Ctrl-C) or SIGTERM.

Options:
  --port P   port on 127.0.0.1 (default 8787)
)";

// Request targets come from the network; keep the log one line of printable text.
std::string printable(std::string_view text) {
  std::string out;
  // Read as unsigned so that bytes from 0x80 up compare as large values and reach the escape
  // branch instead of turning negative.
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f) {
      out.push_back(static_cast<char>(c));
    } else {
      static const char digits[] = "0123456789abcdef";
      // Two hexadecimal digits, high half first: a newline, 0x0a, gives 0 and 10 and is written as
      // "\x0a". A target holding a line break therefore cannot start a log line of its own.
      out += "\\x";
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
  }
  return out;
}

Outcome run_serve(const Args& args) {
  uint16_t port = 8787;
  if (auto text = args.value("--port")) {
    auto number = parse_u64(*text);
    // The range is tested before the narrowing cast: 65536 would wrap to 0, which asks for a free
    // port instead of being refused.
    if (!number || *number > 65535) return misused("--port must be a number from 0 to 65535");
    port = static_cast<uint16_t>(*number);
  }
  const std::string root = args.positionals[0];
  std::error_code error;
  if (!std::filesystem::is_directory(root, error)) return failed(root + " is not a directory");

  // Connection threads inherit this mask, so the stop signals reach only the sigwait below.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Must come before Server::start, since a thread takes its mask from the one that creates it. A
  // stop signal sent before sigwait is reached stays pending and is picked up there.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  // Shared ownership because handlers are copied: the copies must lock the same mutex, and it has
  // to live as long as the last of them.
  auto log_mutex = std::make_shared<std::mutex>();
  httpd::Handler service = update_service(root);
  httpd::Handler logged = [service, log_mutex](const httpd::Request& request) {
    // The request is answered before the lock is taken, so slow file reads do not hold up other
    // connections; the lock covers just the write of one log line.
    httpd::Response response = service(request);
    std::string line = printable(request.method) + " " + printable(request.target) + " " +
                       std::to_string(response.status) + " " + human_size(response.body.size()) + "\n";
    std::lock_guard lock(*log_mutex);
    std::fputs(line.c_str(), stderr);
    return response;
  };
  httpd::Options options;
  options.port = port;
  auto server = httpd::Server::start(logged, options);
  if (!server) return failed("cannot serve on 127.0.0.1:" + std::to_string(port) + ": " + server.error());

  // The address comes from the server because port 0 is replaced by the one it picked. endl
  // flushes, so a script waiting on a pipe for this line gets it at once.
  std::cout << "serving " << root << " on " << (*server)->base_url() << std::endl;
  int received = 0;
  // sigwait returns an error number, not the signal, so anything but 0 means that no signal was
  // taken and the wait starts again.
  while (sigwait(&stop_signals, &received) != 0) {
  }
  (*server)->stop();
  std::cerr << "stopped on " << ::strsignal(received) << "\n";
  return succeeded();
}

// The timings repeat tick and settle in run_dev, and the size limits repeat the budgets in
// bundle.h; keep the text in step with them.
constexpr std::string_view dev_help = R"(Usage: wispkins-publish dev CONTENT_DIR --key KEYFILE --root DIR
                            [--channel NAME] [--port P]

The live edit loop. Serves DIR as 'serve' does and watches CONTENT_DIR: at
start and after every change (checked five times a second) it signs the
folder as the next version with KEYFILE and publishes it on the channel, as
'publish' does with --base-url http://127.0.0.1:P/vN/. A running shell whose
content checks the update service picks the new version up by itself.

A save is published once the folder has been still for a tenth of a second,
so an editor's several writes make one version. Saving the same bytes again
publishes nothing. What editors leave next to open files (vim's .swp files,
emacs' #autosaves# and .#locks, backups ending in ~, .DS_Store) is ignored.
A folder without index.html at its top is refused at start. A save that
cannot be published (no index.html, an empty folder, a name the shell could
not serve) is reported on standard error and publishes nothing; the next
save that fixes it publishes as usual. A file over the size budget (1 MB, or
an image of more than 2048x2048 pixels) is named in a warning when it
arrives or changes.

Prints "serving DIR on http://127.0.0.1:P" once it accepts connections, then
one line per published version, naming the files that changed ("offering vN"
at start when the folder is what the channel already offers). Requests that
fail (400 and up) are logged on standard error. Stops on Ctrl-C or SIGTERM.

Options:
  --key KEYFILE   signing key the shell trusts (a development build keeps one
                  in its build tree, dev-publisher.key)
  --root DIR      serving root (created when missing)
  --channel NAME  channel to publish on (default stable)
  --port P        port on 127.0.0.1 (default 8787; 0 picks a free one)
)";

// What a change of the folder looks like from outside: every entry's path, type, size and modification time.
std::string folder_fingerprint(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::vector<std::string> entries;
  std::error_code error;
  fs::recursive_directory_iterator it(dir, fs::directory_options::none, error);
  // This text differs from a normal listing, so losing access to the folder counts as a change,
  // and the publishing attempt that follows reports the reason.
  if (error) return "unreadable: " + error.message();
  for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (error) break;
    std::error_code ec;
    // The entry itself is described, not what a link points to. list_content refuses symlinks, so
    // swapping a file for a link must show up as a change.
    const fs::file_status status = it->symlink_status(ec);
    if (is_editor_leftover(it->path().filename().string())) {
      // A directory with a leftover's name is passed over with everything below it; otherwise its
      // contents would still be walked and compared.
      if (fs::is_directory(status)) it.disable_recursion_pending();
      continue;
    }
    std::string line = it->path().lexically_relative(dir).generic_string() + "|" +
                       std::to_string(static_cast<int>(status.type()));
    if (fs::is_regular_file(status)) {
      // Size and time are enough to notice a save without reading contents on every look; the
      // hashes are worked out later, once something has changed. The error code keeps a file that
      // vanishes during the walk from throwing.
      line += "|" + std::to_string(it->file_size(ec)) + "|" +
              // The clock's tick count is a 128-bit integer with libc++; nanoseconds fit 64 bits.
              std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 it->last_write_time(ec).time_since_epoch())
                                 .count());
    }
    entries.push_back(std::move(line));
  }
  // Marks a walk that broke off, so that a partial listing is not taken for the full folder and
  // the next complete look counts as a change.
  if (error) entries.push_back("unreadable: " + error.message());
  // The walk's order is unspecified, and without sorting the same folder could give two different
  // prints.
  std::ranges::sort(entries);
  std::string joined;
  for (const auto& entry : entries) joined += entry + "\n";
  return joined;
}

// The highest version number in use below root: version directories and the channel's manifest.
uint64_t highest_version(const std::filesystem::path& root, const std::string& channel) {
  uint64_t highest = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(root, error)) {
    const std::string name = entry.path().filename().string();
    // "v12" counts as 12, while "vendor" and "v1.old" fail parse_u64 and are passed over. The
    // entry's type does not matter: a plain file named "v9" also takes the number 9.
    if (name.size() > 1 && name[0] == 'v') {
      if (auto number = parse_u64(std::string_view(name).substr(1))) highest = std::max(highest, *number);
    }
  }
  // The channel may name a version whose directory has been deleted. Its number still counts,
  // because shells that accepted it will not take the same or a lower one.
  if (auto text = read_whole_file(root / "channels" / channel / "manifest.json")) {
    auto value = parse_strict(*text);
    auto manifest = value ? read_manifest(*value) : Result<Manifest>(fail(value.error()));
    if (manifest) highest = std::max(highest, manifest->content_version);
  }
  // Zero for an empty root, which makes the first version of the edit loop v1.
  return highest;
}

// A missing file, broken JSON and a wrong shape all come back as nothing on offer, and run_dev
// then publishes the folder as if the channel were new.
std::optional<Manifest> channel_offer(const std::filesystem::path& root, const std::string& channel) {
  auto text = read_whole_file(root / "channels" / channel / "manifest.json");
  if (!text) return std::nullopt;
  auto value = parse_strict(*text);
  if (!value) return std::nullopt;
  auto manifest = read_manifest(*value);
  if (!manifest) return std::nullopt;
  return *manifest;
}

// Paths added, changed or removed between two file lists, for the author's one-line report.
std::string changed_paths(const std::vector<FileEntry>& before, const std::vector<FileEntry>& after) {
  // Paths found in both lists are erased from this map during the pass over `after`, so what is
  // left at the end are the removed files. With a and b before, and an edited a and a new c after,
  // the text is "a, +c, -b".
  std::map<std::string, std::string> old_digest;
  for (const auto& file : before) old_digest[file.path] = file.sha256;
  std::vector<std::string> changed;
  for (const auto& file : after) {
    auto it = old_digest.find(file.path);
    if (it == old_digest.end()) {
      changed.push_back("+" + file.path);
    } else {
      if (it->second != file.sha256) changed.push_back(file.path);
      old_digest.erase(it);
    }
  }
  for (const auto& [path, digest] : old_digest) changed.push_back("-" + path);
  std::string text;
  // Six paths at most keep the report on one line: eight changes show the first six and then " and
  // 2 more".
  for (size_t i = 0; i < changed.size() && i < 6; ++i) text += (i ? ", " : "") + changed[i];
  if (changed.size() > 6) text += " and " + std::to_string(changed.size() - 6) + " more";
  return text;
}

std::string clock_now() {
  std::time_t now = std::time(nullptr);
  // "HH:MM:SS" takes 9 bytes with its terminator. If the local time cannot be worked out, the text
  // stays empty.
  char text[16] = "";
  std::tm local{};
  // localtime_r fills a local struct, where localtime would share one buffer with the server's
  // threads in this process.
  if (localtime_r(&now, &local) != nullptr) std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

Outcome run_dev(const Args& args) {
  namespace fs = std::filesystem;
  auto key_file = args.value("--key");
  if (!key_file) return misused("missing --key");
  auto root_arg = args.value("--root");
  if (!root_arg) return misused("missing --root");
  const std::string channel = args.value("--channel").value_or("stable");
  // dev does not go through fields_from, so the channel name, which becomes a directory name below
  // root, is checked here.
  if (auto ok = check_channel_name(channel); !ok) return misused(ok.error());
  uint16_t port = 8787;
  if (auto text = args.value("--port")) {
    auto number = parse_u64(*text);
    if (!number || *number > 65535) return misused("--port must be a number from 0 to 65535");
    port = static_cast<uint16_t>(*number);
  }
  const fs::path content_dir = args.positionals[0];
  const fs::path root = *root_arg;
  std::error_code error;
  if (!fs::is_directory(content_dir, error)) return failed(content_dir.string() + " is not a directory");
  // Only a missing start page stops the command here. If the listing itself fails, as for a
  // refused file name, the loop starts anyway, reports it and waits for a save that cures it.
  if (auto files = list_content(content_dir, true)) {
    if (auto ok = check_start_page(*files); !ok) return failed(content_dir.string() + ": " + ok.error());
  }
  auto key = read_key_file(*key_file);
  if (!key) return failed(key.error());
  fs::create_directories(root, error);
  if (error) return failed("cannot create " + root.string() + ": " + error.message());

  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Blocked before the server starts its threads, as in run_serve, but collected by sigtimedwait
  // in the loop below because this thread has a folder to watch in between.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  // The content asks twice a second or so; only what went wrong is worth a line.
  auto log_mutex = std::make_shared<std::mutex>();
  // Both sides meet in root: this handler answers from it while the loop below publishes into it
  // from the main thread.
  httpd::Handler service = update_service(root);
  httpd::Handler logged = [service, log_mutex](const httpd::Request& request) {
    httpd::Response response = service(request);
    if (response.status >= 400) {
      std::string line = printable(request.method) + " " + printable(request.target) + " " +
                         std::to_string(response.status) + "\n";
      std::lock_guard lock(*log_mutex);
      std::fputs(line.c_str(), stderr);
    }
    return response;
  };
  httpd::Options options;
  options.port = port;
  auto server = httpd::Server::start(logged, options);
  if (!server) return failed("cannot serve on 127.0.0.1:" + std::to_string(port) + ": " + server.error());
  // The address as bound, with the picked port when --port is 0. The base URLs of the versions
  // published below are built on it.
  const std::string origin = (*server)->base_url();
  std::cout << "serving " << root.string() << " on " << origin << std::endl;
  std::cout << "watching " << content_dir.string()
            << ": every saved change becomes the next version on channel " << channel << std::endl;

  // Starts empty, so a folder with anything in it differs on the first pass and is published or
  // announced without waiting for a save.
  std::string published_print;  // the folder as it was when last looked at closely
  bool announced = false;       // the version on offer has been named
  auto publish_if_changed = [&] {
    // Said again on every save that still has the problem: a save that publishes nothing must say why.
    auto entries = published_entries(content_dir, true);
    if (!entries) {
      std::cerr << clock_now() << " cannot publish yet: " << entries.error() << std::endl;
      return;
    }
    // Read from disk on every change instead of being remembered, so a publication made on this
    // channel by another process is taken into account.
    const auto offer = channel_offer(root, channel);
    if (offer && offer->files == *entries) {
      // Saved without a change; at start, what the channel already offers is the folder as it is.
      if (!announced) {
        std::cout << clock_now() << " offering v" << offer->content_version
                  << " (unchanged since it was published)" << std::endl;
      }
      announced = true;
      return;
    }
    // Set even if the attempt below fails, because the "offering" line is meant for the start:
    // going back to the published bytes later is passed over in silence.
    announced = true;
    ManifestFields fields;
    // One past the highest in use: with directories up to v4 and a manifest that names v5, this
    // gives 6. No directory of that name should exist yet, so the call below does not need force.
    fields.content_version = highest_version(root, channel) + 1;
    fields.channel = channel;
    fields.base_url = origin + "/v" + std::to_string(fields.content_version) + "/";
    // Off are force and the line per file; on is the skipping of leftovers, as in the listing
    // above, or an open editor's swap file would be signed too. The folder is read afresh, so the
    // report uses the returned manifest and not `entries`.
    auto published = publish_version(content_dir, fields, *key, root, false, false, true);
    if (!published) {
      std::cerr << clock_now() << " cannot publish: " << published.error() << std::endl;
      return;
    }
    // `offer` was read before the new manifest replaced it, so it still holds the previous files
    // to compare with. Without one, the number of files is named instead.
    std::cout << clock_now() << " published v" << fields.content_version << " ("
              << (offer ? changed_paths(offer->files, published->manifest.files)
                        : std::to_string(published->manifest.files.size()) +
                              (published->manifest.files.size() == 1 ? " file" : " files"))
              << ")" << std::endl;
    // Only files new in this version: an asset over budget is named once, when it arrives or changes.
    std::vector<SourceFile> arrived;
    // budget_warnings needs the source paths on disk, which a manifest does not carry, so the
    // folder is listed once more.
    if (auto files = list_content(content_dir, true)) {
      for (const auto& file : *files) {
        // With nothing on offer before, the list is empty and the first publication has all its
        // files checked.
        const auto& before = offer ? offer->files : std::vector<FileEntry>{};
        // A file is old news when its path was on offer and the new manifest has the same digest
        // for it. An untouched logo.png is found and left out; an edited or added one is not found
        // and goes on the list.
        const auto same = std::ranges::find_if(before, [&](const FileEntry& e) {
          return e.path == file.path &&
                 std::ranges::any_of(published->manifest.files, [&](const FileEntry& now) {
                   return now.path == e.path && now.sha256 == e.sha256;
                 });
        });
        if (same == before.end()) arrived.push_back(file);
      }
    }
    for (const auto& line : budget_warnings(arrived)) {
      std::cerr << clock_now() << " warning: " << line << std::endl;
    }
  };

  // Nanoseconds: 0.2 s between looks makes five a second, and 0.1 s is how long the folder must
  // hold still.
  const timespec tick{0, 200'000'000};
  const timespec settle{0, 100'000'000};
  int received = 0;
  while (true) {
    const std::string print = folder_fingerprint(content_dir);
    if (print != published_print) {
      // An editor may still be writing: publish once the folder has held still for a moment.
      nanosleep(&settle, nullptr);
      // If the two looks differ, published_print stays as it was, so the next round sees a change
      // again and retries. A long series of writes is put off until two looks 0.1 s apart agree.
      if (folder_fingerprint(content_dir) == print) {
        // Recorded before the attempt and whatever its outcome, so a folder that cannot be
        // published is reported once per change and not on every tick.
        published_print = print;
        publish_if_changed();
      }
    }
    siginfo_t info{};
    // Serves as the pause and the stop check in one: a stop signal ends the wait at once, and a
    // timeout gives -1 and another round. A signal that arrives during a publication stays pending
    // until here, so the publication is finished first.
    received = sigtimedwait(&stop_signals, &info, &tick);
    if (received > 0) break;
  }
  (*server)->stop();
  std::cerr << "stopped on " << ::strsignal(received) << "\n";
  return succeeded();
}

Outcome run_keygen(const Args& args) {
  // generate_key_file hands back the public half alone; the secret goes to the file and does not
  // pass through here.
  auto public_hex = generate_key_file(args.positionals[0], args.flag("--force"));
  if (!public_hex) return failed(public_hex.error());
  std::cout << *public_hex << "\n";
  return succeeded();
}

Outcome run_pubkey(const Args& args) {
  auto key = read_key_file(args.positionals[0]);
  if (!key) return failed(key.error());
  // The same digits keygen printed, ready for --pubkey of verify.
  std::cout << key->public_hex() << "\n";
  return succeeded();
}

}  // namespace

// The entries are filled by position: name, summary, help, operands, optional operands, value
// options, flag options, then the function. An option must be listed here for parse_args to accept
// it; a name used just in a run function stays unset. The 0 makes the one operand of each command
// required, which is why the run functions shown here read positionals[0] without a test.
const std::vector<Command>& all_commands() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. The specs hold string views, which is fine for literals but would dangle on temporary
  // strings.
  static const std::vector<Command> commands = {
      {{"keygen",
        "create a signing key file and print its public key",
        keygen_help,
        {"KEYFILE"},
        0,
        {},
        {"--force"}},
       run_keygen},
      {{"pubkey", "print the public key of a key file", pubkey_help, {"KEYFILE"}, 0, {}, {}}, run_pubkey},
      {{"sign",
        "print the signed manifest of a content directory",
        sign_help,
        {"CONTENT_DIR"},
        0,
        {"--key", "--version", "--base-url", "--channel", "--min-shell"},
        {}},
       run_sign},
      {{"verify",
        "check a manifest, or a whole serving root, as the shell would",
        verify_help,
        {"MANIFEST"},
        0,
        {"--pubkey", "--origin"},
        {}},
       run_verify},
      {{"publish",
        "sign a content directory and lay it out for serving",
        publish_help,
        {"CONTENT_DIR"},
        0,
        {"--key", "--version", "--channel", "--root", "--base-url", "--min-shell"},
        {"--force"}},
       run_publish},
      {{"serve",
        "serve a published root as the local update service",
        serve_help,
        {"DIR"},
        0,
        {"--port"},
        {}},
       run_serve},
      {{"dev",
        "publish every change of a content folder and serve it (live edit loop)",
        dev_help,
        {"CONTENT_DIR"},
        0,
        {"--key", "--root", "--channel", "--port"},
        {}},
       run_dev},
      {{"new", "write a minimal familiar to start from into a new folder", new_help, {"DIR"}, 0, {}, {}},
       run_new},
  };
  return commands;
}

}  // namespace wispkins::publish
