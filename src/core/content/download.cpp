#include "core/content/download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/utf8.h"
#include "core/config.h"
#include "core/content/store.h"
#include "core/links/url.h"

namespace wispkins {
namespace {

namespace fs = std::filesystem;

std::string os_error(int error) {
  return std::generic_category().message(error);
}

// One write per line so that lines from other threads cannot split it.
void diagnostic(const std::string& text) {
  const std::string line = "[content] " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// Every cache entry that names a complete body; an unlistable cache counts as empty.
std::set<std::string> cached_digests(const fs::path& cache) {
  std::set<std::string> digests;
  std::error_code ec;
  for (fs::directory_iterator it(cache, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (valid_utf8(name) && !name.ends_with(".tmp")) digests.insert(std::move(name));
  }
  return digests;
}

// Copies a cache body to its place in "staging", creating or replacing the file. The library's copy reports a
// short write (a full disk) as an input/output error; this one keeps the system's own error.
Status copy_whole_file(const fs::path& from, const fs::path& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail(os_error(errno));
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    const int error = errno;
    ::close(in);
    return fail(os_error(error));
  }
  int error = 0;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got < 0) error = errno;
      break;
    }
    for (ssize_t done = 0; done < got && error == 0;) {
      const ssize_t put = ::write(out, buffer + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0)
        error = errno;
      else
        done += put;
    }
    if (error != 0) break;
  }
  ::close(in);
  if (::close(out) != 0 && error == 0) error = errno;
  if (error != 0) return fail(os_error(error));
  return {};
}

Status curl_ready() {
  // Once per process and thread-safe through the static's initialisation.
  static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (initialised != CURLE_OK)
    return fail(std::string("HTTP client unavailable: ") + curl_easy_strerror(initialised));
  return {};
}

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

// Where a body goes while it arrives: straight into its file in the cache, digested piece by piece while the
// piece is still in the processor's cache, and stopped as soon as it runs past the size the publisher signed.
struct BodySink {
  int fd = -1;
  uint64_t limit = 0;
  uint64_t written = 0;
  Sha256 digest;
  bool too_large = false;
  int write_error = 0;
};

std::size_t take_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  std::string_view piece(data, size * count);
  if (piece.size() > sink->limit - sink->written) {
    sink->too_large = true;
    return 0;  // anything but the piece's length ends the transfer
  }
  sink->digest.update(piece);
  sink->written += piece.size();
  while (!piece.empty()) {
    const ssize_t put = ::write(sink->fd, piece.data(), piece.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) {
      sink->write_error = errno;
      return 0;
    }
    piece.remove_prefix(static_cast<std::size_t>(put));
  }
  return size * count;
}

// The minimum transfer rate: every window of the transfer, counted from the request, must bring its share,
// so a server that drips a body cannot hold the one download for hours.
struct RateGuard {
  uint64_t min_rate = 0;  // bytes a second; 0 checks nothing
  std::chrono::seconds window{0};
  std::chrono::steady_clock::time_point window_start;
  curl_off_t window_bytes = 0;
  bool too_slow = false;
};

int check_rate(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  auto* guard = static_cast<RateGuard*>(user);
  if (guard->min_rate == 0 || guard->window.count() <= 0) return 0;
  const auto now = std::chrono::steady_clock::now();
  if (now - guard->window_start < guard->window) return 0;
  const auto wanted = static_cast<curl_off_t>(guard->min_rate * static_cast<uint64_t>(guard->window.count()));
  if (received - guard->window_bytes < wanted) {
    guard->too_slow = true;
    return 1;  // ends the transfer
  }
  guard->window_start = now;
  guard->window_bytes = received;
  return 0;
}

// One reusable client: curl's defaults apart from the limits that keep a dead or dripping server from holding
// the task.
Result<CurlHandle> make_client(const DownloadSettings& settings) {
  if (auto ready = curl_ready(); !ready) return fail(ready.error());
  CurlHandle handle(curl_easy_init());
  if (!handle) return fail("HTTP client unavailable");
  CURL* h = handle.get();
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  // A signed base URL still must not reach local files or other protocols.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed as any web client follows them; the final response is the file.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(settings.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &take_body);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &check_rate);
  if (!settings.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, settings.ca_file.c_str());
  // Larger reads than the 16 KiB default: fewer system calls and callbacks per body.
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 128L * 1024);
  return handle;
}

std::string rate_text(const DownloadSettings& settings) {
  return "transfer slower than " + std::to_string(settings.min_rate) + " bytes a second over " +
         std::to_string(settings.rate_window.count()) + " s";
}

// GETs the text as a browser reads it into the file `temp`, made afresh, and answers the body's digest; the
// error already carries the "fetch"/"read" prefix for the file's path, except for a file-system error, which
// is the system's text alone. On failure nothing of the body stays on disk.
Result<std::string> fetch(CURL* client, const std::string& joined, const FileEntry& file,
                          const fs::path& temp, const DownloadSettings& settings) {
  const std::string& path = file.path;
  // The publisher signs names, not URLs: the client gets the parsed form, with what a URL cannot hold
  // escaped.
  auto parsed = parse_url(joined);
  if (!parsed) return fail("fetch " + path + ": " + parsed.error());
  const std::string url = parsed->href();
  // Once on https, a redirect must not hand the body to anyone on the path in plain text.
  const bool secure = parsed->scheme == "https";

  auto fd = create_fresh_file(temp);
  if (!fd) return fail(fd.error());
  BodySink body;
  body.fd = *fd;
  body.limit = file.size;
  RateGuard rate{settings.min_rate, settings.rate_window, std::chrono::steady_clock::now(), 0, false};

  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(client, CURLOPT_URL, url.c_str());
  curl_easy_setopt(client, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  curl_easy_setopt(client, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(client, CURLOPT_XFERINFODATA, &rate);
  curl_easy_setopt(client, CURLOPT_ERRORBUFFER, error);
  const CURLcode code = curl_easy_perform(client);
  curl_easy_setopt(client, CURLOPT_ERRORBUFFER, nullptr);
  int close_error = ::close(body.fd) != 0 ? errno : 0;

  auto failed = [&](std::string message) -> Result<std::string> {
    ::unlink(temp.c_str());
    return fail(std::move(message));
  };
  if (body.write_error != 0) return failed(os_error(body.write_error));
  // A failure after a successful status line is a failure to read the body; a redirect that could not be
  // followed (too many, or to another protocol) is a failure to fetch.
  long status = 0;
  curl_easy_getinfo(client, CURLINFO_RESPONSE_CODE, &status);
  const bool answered = status > 0 && status < 300 && code != CURLE_HTTP_RETURNED_ERROR;
  const std::string prefix = (answered ? "read " : "fetch ") + path + ": ";
  if (body.too_large) {
    return failed("read " + path + ": larger than its signed size of " + std::to_string(file.size) +
                  " bytes");
  }
  if (rate.too_slow) return failed(prefix + rate_text(settings));
  // The last answer was a redirect the client would not follow: to a scheme other than https.
  if (code == CURLE_UNSUPPORTED_PROTOCOL && secure && status >= 300 && status < 400) {
    return failed("fetch " + path + ": a download over https may only be redirected to https");
  }
  if (code != CURLE_OK) {
    return failed(prefix + (error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(code))));
  }
  if (close_error != 0) return failed(os_error(close_error));
  return body.digest.hex();
}

json outcome(bool ok, uint64_t content_version) {
  json out;
  out["ok"] = ok;
  out["contentVersion"] = content_version;
  return out;
}

// Marks the one running download; released on every return.
class RunningDownload {
 public:
  RunningDownload() : acquired_(!running().exchange(true)) {}
  ~RunningDownload() {
    if (acquired_) running().store(false);
  }
  RunningDownload(const RunningDownload&) = delete;
  RunningDownload& operator=(const RunningDownload&) = delete;
  bool acquired() const { return acquired_; }

 private:
  static std::atomic<bool>& running() {
    static std::atomic<bool> flag{false};
    return flag;
  }
  bool acquired_;
};

}  // namespace

Result<std::optional<std::string>> fetch_manifest_text(const std::string& url,
                                                       const DownloadSettings& settings) {
  constexpr std::size_t kMaxManifest = 4 * 1024 * 1024;
  if (auto ready = curl_ready(); !ready) return fail(ready.error());
  CurlHandle handle(curl_easy_init());
  if (!handle) return fail("HTTP client unavailable");
  CURL* h = handle.get();
  struct Body {
    std::string text;
    bool too_large = false;
  } body;
  auto take = +[](char* data, std::size_t size, std::size_t count, void* user) -> std::size_t {
    auto* b = static_cast<Body*>(user);
    if (size * count > kMaxManifest - b->text.size()) {
      b->too_large = true;
      return 0;
    }
    b->text.append(data, size * count);
    return size * count;
  };
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(settings.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(settings.rate_window.count()));
  if (!settings.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, settings.ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, take);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  const CURLcode code = curl_easy_perform(h);
  if (body.too_large) return fail("the manifest is larger than " + std::to_string(kMaxManifest) + " bytes");
  if (code != CURLE_OK)
    return fail(error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(code)));
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status == 204) return std::optional<std::string>();
  if (status != 200) return fail("the update service answered " + std::to_string(status));
  return std::optional<std::string>(std::move(body.text));
}

Result<json> download_content(Host& host, const std::string& publisher_key_hex, const Manifest& manifest,
                              const DownloadSettings& settings) {
  // Two downloads would share "staging"; the second one is refused rather than allowed to corrupt the first.
  RunningDownload running;
  if (!running.acquired()) return fail("a content download is already running");

  if (auto verified = verify_manifest(manifest, publisher_key_hex); !verified) return fail(verified.error());
  // Paths and digests become file names below "staging" and "cache": refuse any that could leave them.
  if (auto safe = check_manifest_files(manifest); !safe) return fail(safe.error());

  auto root = content_root(host);
  if (!root) return fail(root.error());
  const Pointer current = read_pointer(*root);
  if (manifest.content_version <= version_number(current.active))
    return outcome(false, manifest.content_version);
  // A version once accepted is never followed by a lower one, nor is one that failed to boot taken again:
  // an update service (or whoever answers in its place) cannot roll the content back to old signed faults.
  // A publisher rolls back by publishing the old content under a new, higher version.
  if (const uint64_t highest = highest_accepted(*root); manifest.content_version < highest) {
    diagnostic("not taking version " + std::to_string(manifest.content_version) + ": version " +
               std::to_string(highest) + " was accepted before");
    return outcome(false, manifest.content_version);
  }
  const std::string name = "v" + std::to_string(manifest.content_version);
  if (std::find(current.quarantine.begin(), current.quarantine.end(), name) != current.quarantine.end()) {
    diagnostic("not taking version " + std::to_string(manifest.content_version) +
               ": it was set aside after a failed boot");
    return outcome(false, manifest.content_version);
  }
  if (!shell_satisfies(config::kVersion, manifest.min_shell)) return outcome(false, manifest.content_version);

  const fs::path cache = *root / "cache";
  const std::set<std::string> cached = cached_digests(cache);
  std::vector<const FileEntry*> to_fetch;
  uint64_t total = 0;
  for (const FileEntry& file : manifest.files) {
    if (cached.contains(file.sha256)) continue;
    to_fetch.push_back(&file);
    total += file.size;
  }

  if (!to_fetch.empty()) {
    auto client = make_client(settings);
    if (!client) return fail(client.error());
    uint64_t received = 0;
    for (const FileEntry* file : to_fetch) {
      const fs::path temp = cache / (file->sha256 + ".tmp");
      auto digest = fetch(client->get(), manifest.base_url + file->path, *file, temp, settings);
      if (!digest) return fail(digest.error());
      if (*digest != file->sha256) {
        ::unlink(temp.c_str());
        return fail("hash mismatch for " + file->path);
      }
      std::error_code ec;
      fs::rename(temp, cache / file->sha256, ec);
      if (ec) return fail(ec.message());

      received += file->size;
      json progress;
      progress["received"] = received;
      progress["total"] = total;
      progress["file"] = file->path;
      (void)host.emit_all("content-progress", progress);
    }
  }

  std::error_code ec;
  const fs::path staging = *root / "staging";
  fs::remove_all(staging, ec);
  for (const FileEntry& file : manifest.files) {
    const fs::path destination = staging / fs::path(file.path);
    if (destination.has_parent_path()) {
      if (auto made = make_private_directories(destination.parent_path()); !made) return fail(made.error());
    }
    if (auto copied = copy_whole_file(cache / file.sha256, destination); !copied) return fail(copied.error());
  }
  if (auto written = write_file_bytes(staging / "manifest.json", manifest_text(manifest)); !written) {
    return fail(written.error());
  }

  {
    // Held from the move into place to the record, so that an activation's sweep of unrecorded version
    // directories cannot remove the new one in between.
    auto guard = lock_content_state();
    // Recorded first: from here on no lower version can be staged, whatever becomes of the state file.
    if (auto recorded = record_accepted(*root, manifest.content_version); !recorded)
      return fail(recorded.error());
    const fs::path version_dir = *root / name;
    fs::remove_all(version_dir, ec);
    fs::rename(staging, version_dir, ec);
    if (ec) return fail(ec.message());
    Pointer state = read_pointer(*root);
    state.staged = name;
    if (auto written = write_pointer(*root, state); !written) return fail(written.error());
  }
  return outcome(true, manifest.content_version);
}

}  // namespace wispkins
