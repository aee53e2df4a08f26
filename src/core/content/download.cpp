#include "core/content/download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/config.h"
#include "core/content/store.h"
#include "core/links/url.h"
#include "base/utf8.h"

namespace wispkins {
namespace {

namespace fs = std::filesystem;

std::string os_error(int error) { return std::generic_category().message(error); }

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
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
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
      if (put < 0) error = errno;
      else done += put;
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
  if (initialised != CURLE_OK) return fail(std::string("HTTP client unavailable: ") + curl_easy_strerror(initialised));
  return {};
}

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

// Where a body goes while it arrives: kept whole, and digested piece by piece while the piece is still in the
// processor's cache instead of in a second pass over the whole body.
struct BodySink {
  std::string bytes;
  Sha256 digest;
};

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const std::string_view piece(data, size * count);
  sink->bytes.append(piece);
  sink->digest.update(piece);
  return piece.size();
}

// One reusable client: curl's defaults apart from the limits that keep a dead server from hanging the task.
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
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(settings.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings.stall_time.count()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &append_body);
  // Larger reads than the 16 KiB default: fewer system calls and callbacks per body.
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 128L * 1024);
  return handle;
}

// GETs the text as a browser reads it into body, whose digest starts afresh; the error already carries the
// "fetch"/"read" prefix for path.
Status fetch(CURL* client, const std::string& joined, const std::string& path, BodySink& body) {
  // The publisher signs names, not URLs: the client gets the parsed form, with what a URL cannot hold escaped.
  auto parsed = parse_url(joined);
  if (!parsed) return fail("fetch " + path + ": " + parsed.error());
  const std::string url = parsed->href();
  char error[CURL_ERROR_SIZE] = {};
  body.bytes.clear();
  (void)body.digest.hex();
  curl_easy_setopt(client, CURLOPT_URL, url.c_str());
  curl_easy_setopt(client, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(client, CURLOPT_ERRORBUFFER, error);
  const CURLcode code = curl_easy_perform(client);
  curl_easy_setopt(client, CURLOPT_ERRORBUFFER, nullptr);
  if (code == CURLE_OK) return {};
  const std::string text = error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(code));
  // A failure after a successful status line is a failure to read the body; a redirect that could not be
  // followed (too many, or to another protocol) is a failure to fetch.
  long status = 0;
  curl_easy_getinfo(client, CURLINFO_RESPONSE_CODE, &status);
  const bool answered = status > 0 && status < 300 && code != CURLE_HTTP_RETURNED_ERROR;
  return fail((answered ? "read " : "fetch ") + path + ": " + text);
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
  const uint64_t current = version_number(read_pointer(*root).active);
  if (manifest.content_version <= current) return outcome(false, manifest.content_version);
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
    BodySink body;
    for (const FileEntry* file : to_fetch) {
      // The declared size is a good guess that saves regrowing the buffer; capped, as it is only a hint.
      body.bytes.reserve(static_cast<std::size_t>(std::min<uint64_t>(file->size, uint64_t{64} << 20)));
      if (auto got = fetch(client->get(), manifest.base_url + file->path, file->path, body); !got) {
        return fail(got.error());
      }
      if (body.digest.hex() != file->sha256) return fail("hash mismatch for " + file->path);
      const fs::path temp = cache / (file->sha256 + ".tmp");
      if (auto written = write_file_bytes(temp, body.bytes); !written) return fail(written.error());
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
      fs::create_directories(destination.parent_path(), ec);
      if (ec) return fail(ec.message());
    }
    if (auto copied = copy_whole_file(cache / file.sha256, destination); !copied) return fail(copied.error());
  }
  if (auto written = write_file_bytes(staging / "manifest.json", manifest_text(manifest)); !written) {
    return fail(written.error());
  }

  const std::string name = "v" + std::to_string(manifest.content_version);
  {
    // Held from the move into place to the record, so that an activation's sweep of unrecorded version
    // directories cannot remove the new one in between.
    auto guard = lock_content_state();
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
