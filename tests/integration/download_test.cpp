// The content download against real HTTP servers on 127.0.0.1, with manifests signed by a test key.
#include "core/content/download.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#if defined(__linux__)
#include <sched.h>
#include <sys/mount.h>
#endif
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/posix.h"
#include "core/content/boot.h"
#include "core/content/manifest.h"
#include "core/content/store.h"
#include "core/stage/stage.h"
#include "httpd/httpd.h"
#include "support/fake_host.h"
#include "support/files.h"
#include "support/test_signer.h"
#include "tls_server.h"

namespace wispkins::test {
namespace {

namespace fs = std::filesystem;
using httpd::Request;
using httpd::Response;

using Files = std::vector<std::pair<std::string, std::string>>;  // path, body

// Digests and sizes are taken from the bodies and the signature comes last, so the manifest is
// consistent as returned. A test that changes a field afterwards has to sign again, unless a
// broken signature is what it checks.
Manifest make_manifest(uint64_t version, const std::string& base_url, const Files& files) {
  Manifest m;
  m.content_version = version;
  m.min_shell = "0.1.0";
  m.channel = "stable";
  m.base_url = base_url;
  for (const auto& [path, body] : files) m.files.push_back({path, sha256_hex(body), body.size()});
  test_signer().sign(m);
  return m;
}

// Reads in binary mode, so bytes compare exactly. A file that cannot be opened gives an empty
// string, which shows up as a mismatch against any non-empty body.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Serves bodies by request target, records every target asked for, and can hold a request until released.
class ContentServer {
 public:
  ContentServer() {
    // The handler runs apart from the test thread and uses only members that are initialised
    // before the constructor body, so it does not depend on server_ being set yet.
    auto started = httpd::Server::start([this](const Request& request) { return answer(request); });
    EXPECT_TRUE(started) << started.error();
    server_ = std::move(*started);
  }
  // A request parked in answer() can only finish once holding_ is false, so the release has to
  // come before the server is stopped.
  ~ContentServer() {
    release();
    server_->stop();
  }

  std::string url(const std::string& suffix = "/c/") const { return server_->base_url() + suffix; }
  // Serving a target again replaces its reply, which lets a test turn a 500 into a 200 between two
  // downloads.
  void serve(const std::string& target, std::string body, int status = 200) {
    std::lock_guard lock(mutex_);
    replies_[target] = {status, {{"Content-Type", "application/octet-stream"}}, std::move(body)};
  }
  // Answers target with a redirect to location; the redirect's own body is not the file.
  void redirect(const std::string& target, const std::string& location, int status = 302) {
    std::lock_guard lock(mutex_);
    // Taking this body for the file would fail the digest check, so a redirect that is not
    // followed cannot pass unnoticed.
    replies_[target] = {status, {{"Location", location}}, "moved elsewhere"};
  }
  // Any response, a body in pieces among them.
  void serve_response(const std::string& target, Response response) {
    std::lock_guard lock(mutex_);
    replies_[target] = std::move(response);
  }
  void serve_all(const Files& files, const std::string& prefix = "/c/") {
    // The path is joined as it stands, without escaping. A name such as "file name.txt" would be
    // requested as "file%20name.txt" and not be found here.
    for (const auto& [path, body] : files) serve(prefix + path, body);
  }
  std::vector<std::string> requests() const {
    // Returns a copy made under the lock, because the handler may append while the test looks at
    // the list.
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Requests wait from now on until release().
  void hold() {
    std::lock_guard lock(mutex_);
    holding_ = true;
  }
  // Waits for the first request this server ever gets. The list is not cleared, so with an earlier
  // request already recorded this returns at once.
  void await_request() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !requests_.empty(); });
  }
  void release() {
    std::lock_guard lock(mutex_);
    holding_ = false;
    changed_.notify_all();
  }

 private:
  // The request is recorded and announced before the hold, so await_request() can return while the
  // request is still parked. Waiting gives up the mutex, which lets the test read the list, change
  // replies and call release() meanwhile.
  Response answer(const Request& request) {
    std::unique_lock lock(mutex_);
    requests_.push_back(request.target);
    changed_.notify_all();
    changed_.wait(lock, [&] { return !holding_; });
    // Looked up only after the hold, so a reply set while the request was parked is the one sent.
    auto it = replies_.find(request.target);
    if (it == replies_.end()) return Response::text(404, "no such file\n");
    return it->second;
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // Keyed by the raw request target, with its percent escapes.
  std::map<std::string, Response> replies_;
  std::vector<std::string> requests_;
  bool holding_ = false;
  std::unique_ptr<httpd::Server> server_;
};

// A listening socket whose connections get a fixed answer (then close) or, when the answer is empty, nothing
// at all until the server is destroyed.
class RawServer {
 public:
  // What follows the answer: a close, silence with the connection held open, or a reset.
  enum class After { Close, Hang, Reset };
  // The port is left at zero, so the system picks a free one and getsockname tells which. The
  // socket listens before the constructor returns, so a client can connect to url() at once, even
  // if the thread has not reached accept yet.
  explicit RawServer(std::string answer, After after = After::Close)
      : answer_(std::move(answer)), after_(after) {
    fd_ = posix::socket_cloexec(AF_INET, SOCK_STREAM);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // The pipe must exist before the thread starts, because each wait() polls its read end.
    EXPECT_EQ(posix::pipe_cloexec(stop_), 0);
    thread_ = std::thread([this] { run(); });
  }
  // One byte in the pipe wakes the thread wherever it waits. The thread is joined before the
  // descriptors are closed, so it never polls a closed or reused number.
  ~RawServer() {
    char byte = 1;
    EXPECT_EQ(::write(stop_[1], &byte, 1), 1);
    thread_.join();
    ::close(fd_);
    ::close(stop_[0]);
    ::close(stop_[1]);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/c/"; }

 private:
  // Blocks without a time limit until fd or the stop pipe has something, and answers true only if
  // the stop pipe is quiet. The stop byte is never read, so after it was written every later call
  // answers false at once.
  bool wait(int fd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    return ::poll(fds, 2, -1) > 0 && fds[1].revents == 0;
  }
  // Handles one connection at a time: while one is held open, later clients stay in the listen
  // queue.
  void run() {
    while (wait(fd_)) {
      int client = posix::accept_cloexec(fd_);
      if (client < 0) continue;
      std::string head;
      char chunk[1024];
      ssize_t n;
      // The head may arrive in several pieces, so the blank line is searched for in everything
      // received so far. The loop also ends when the client closes, when receiving fails or when
      // the server is being stopped.
      while (head.find("\r\n\r\n") == std::string::npos && wait(client) &&
             (n = ::recv(client, chunk, sizeof chunk, 0)) > 0) {
        head.append(chunk, static_cast<std::size_t>(n));
      }
      if (!answer_.empty()) posix::send_no_signal(client, answer_.data(), answer_.size());
      if (answer_.empty() || after_ == After::Hang) {
        // With the stop pipe as its own argument, wait() returns only once the stop byte is there.
        // The outer loop then sees the same byte and ends the thread.
        wait(stop_[0]);  // hold the connection, silent, until the end
      } else if (after_ == After::Reset) {
        // Linger switched on with a time of zero makes close drop the connection with a reset,
        // which the client sees as an error and not as the end of the body.
        const linger abort{1, 0};  // closing now sends a reset instead of an orderly end
        ::setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
      }
      ::close(client);
    }
  }

  std::string answer_;
  After after_ = After::Close;
  int fd_ = -1;
  int stop_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::thread thread_;
};

// A fresh store below a temporary data directory, with the host the download talks to.
class Rig {
 public:
  // Only the path is set here; the directories do not exist until content_root() or a download
  // makes them.
  Rig() { host.data_directory = dir_ / "data"; }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  fs::path root() const { return dir_ / "data" / "content"; }
  Result<json> download(const Manifest& manifest, const DownloadSettings& settings = {}) {
    // Uses the public half of the key that make_manifest signs with. The call returns when the
    // download is over, so tests that act in the middle of one run it on a thread of their own.
    return download_content(host, test_signer().public_hex(), manifest, settings);
  }
  // Read from disk on each call, so it shows what a download really stored. With no state file the
  // tests get an empty Pointer.
  Pointer content_state() const { return read_pointer(root()); }
  void set_content_state(const Pointer& state) {
    // The store's directories have to exist before the state file can be written. A failed ASSERT
    // here leaves only this helper; the calling test goes on.
    ASSERT_TRUE(content_root(host));
    ASSERT_TRUE(write_pointer(root(), state));
  }
  // Names in "cache", sorted.
  std::vector<std::string> cache() const {
    std::vector<std::string> names;
    // With an error code, a missing "cache" directory gives an empty list and no exception, so an
    // empty result also covers a store that was never made.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root() / "cache", ec)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<SentEvent> progress() const { return host.sent_named("content-progress"); }

  FakeHost host;

 private:
  TempDir dir_{"download-test"};
};

// Folds both outcomes into one string, so a single comparison checks success and, on a mismatch,
// prints the error.
std::string text(const Result<json>& result) {
  return result ? result->dump() : "error: " + result.error();
}

const Files kSite = {
    {"index.html", "<!doctype html><title>home</title>"},
    {"js/app.js", "console.log('familiar');"},
    {"img/sprite.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
};

// Follows one download through all it leaves: requests in manifest order, bodies in the cache
// under their digests, a version directory with its manifest, and the state file with the version
// staged but not active.
TEST(ContentDownload, StagesANewVersionFromTheFetchedFiles) {
  ContentServer server;
  server.serve_all(kSite);
  Rig rig;
  // Back on v1 after v2 failed to boot.
  rig.set_content_state({"v1", "v1", "", false, {"v2"}});
  const Manifest manifest = make_manifest(3, server.url(), kSite);

  EXPECT_EQ(text(rig.download(manifest)), R"({"ok":true,"contentVersion":3})");

  EXPECT_EQ(server.requests(),
            (std::vector<std::string>{"/c/index.html", "/c/js/app.js", "/c/img/sprite.png"}));
  for (const auto& [path, body] : kSite) {
    EXPECT_EQ(slurp(rig.root() / "v3" / path), body) << path;
    EXPECT_EQ(slurp(rig.root() / "cache" / sha256_hex(body)), body) << path;
  }
  // Counts names: three bodies make three entries, so a leftover temporary file would be a fourth.
  EXPECT_EQ(rig.cache().size(), 3u) << "no .tmp file is left behind";
  const std::string stored = slurp(rig.root() / "v3" / "manifest.json");
  EXPECT_EQ(stored, manifest_text(manifest));
  EXPECT_TRUE(stored.starts_with(R"({"contentVersion":3,"minShell":"0.1.0","channel":"stable","baseUrl":")"))
      << stored;
  EXPECT_FALSE(fs::exists(rig.root() / "staging"));
  EXPECT_EQ(rig.content_state(), (Pointer{"v1", "v1", "v3", false, {"v2"}})) << "only `staged` changes";

  // Progress after each file: declared sizes, summed, against the total of everything fetched.
  const uint64_t total = kSite[0].second.size() + kSite[1].second.size() + kSite[2].second.size();
  auto events = rig.progress();
  ASSERT_EQ(events.size(), 3u);
  uint64_t received = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    received += kSite[i].second.size();
    EXPECT_EQ(events[i].target, "*");
    EXPECT_EQ(events[i].payload, (json{{"received", received}, {"total", total}, {"file", kSite[i].first}}));
  }
}

TEST(ContentDownload, VersionNotWantedAnswersOkFalseWithoutTraffic) {
  struct Case {
    const char* name;
    std::string active;
    uint64_t version;
    std::string min_shell;
  };
  // Two grounds for a refusal: a version not above the active one, such as 5 or 4 against v5, and
  // a minimum shell version newer than the running shell, which holds even when no version is
  // active.
  const Case cases[] = {
      {"same as active", "v5", 5, ""},
      {"older than active", "v5", 4, ""},
      {"shell too old", "", 7, "99.0.0"},
      {"shell too old, newer than active", "v5", 6, "0.3"},
  };
  ContentServer server;
  server.serve_all(kSite);
  for (const Case& c : cases) {
    Rig rig;
    const Pointer before{c.active, "", "", false, {}};
    rig.set_content_state(before);
    Manifest manifest = make_manifest(c.version, server.url(), kSite);
    manifest.min_shell = c.min_shell;
    // The changed field makes the first signature invalid. Signed again, the manifest is turned
    // down for its version, which is an answer of ok false and not an error.
    test_signer().sign(manifest);
    EXPECT_EQ(text(rig.download(manifest)),
              R"({"ok":false,"contentVersion":)" + std::to_string(c.version) + "}")
        << c.name;
    EXPECT_TRUE(rig.cache().empty()) << c.name;
    EXPECT_FALSE(fs::exists(rig.root() / ("v" + std::to_string(c.version)))) << c.name;
    EXPECT_EQ(rig.content_state(), before) << c.name;
    EXPECT_TRUE(rig.progress().empty()) << c.name;
  }
  // One server is shared by all the cases, so a single check at the end covers them together.
  EXPECT_TRUE(server.requests().empty());
}

TEST(ContentDownload, FetchesOnlyWhatTheCacheLacks) {
  ContentServer server;
  server.serve_all(kSite);
  const std::string index_digest = sha256_hex(kSite[0].second);
  const std::string app_digest = sha256_hex(kSite[1].second);
  const std::string sprite_digest = sha256_hex(kSite[2].second);
  struct Case {
    const char* name;
    std::vector<std::string> cached;  // names placed in "cache" with the right bodies
    std::vector<std::string> fetched;
  };
  const Case cases[] = {
      {"everything cached", {index_digest, app_digest, sprite_digest}, {}},
      {"a half-written body does not count",
       {index_digest + ".tmp", app_digest, sprite_digest},
       {"/c/index.html"}},
      {"one cached", {app_digest}, {"/c/index.html", "/c/img/sprite.png"}},
  };
  // Marks how many requests earlier cases made to the shared server. The first case adds none, the
  // second adds one, so the third compares the list from index 1 on.
  std::size_t seen = 0;
  for (const Case& c : cases) {
    Rig rig;
    ASSERT_TRUE(content_root(rig.host));
    for (const std::string& name : c.cached) {
      for (const auto& [path, body] : kSite) {
        // The prefix match gives a name ending in ".tmp" the complete, correct body too. It is
        // still fetched again, so it is the name and not the content that keeps it from counting.
        if (name.starts_with(sha256_hex(body))) write_file(rig.root() / "cache" / name, body);
      }
    }
    EXPECT_EQ(text(rig.download(make_manifest(1, server.url(), kSite))), R"({"ok":true,"contentVersion":1})")
        << c.name;
    auto requests = server.requests();
    EXPECT_EQ(std::vector<std::string>(requests.begin() + static_cast<std::ptrdiff_t>(seen), requests.end()),
              c.fetched)
        << c.name;
    seen = requests.size();
    // Progress covers fetched files only, so a fully cached version sends no event.
    EXPECT_EQ(rig.progress().size(), c.fetched.size()) << c.name;
    for (const auto& [path, body] : kSite) EXPECT_EQ(slurp(rig.root() / "v1" / path), body) << c.name;
    EXPECT_EQ(rig.content_state().staged, "v1") << c.name;
  }
}

// Two paths with one digest are both requested, although the first fetch already puts the body in
// the cache. The total of 23, which is 9 + 9 + 5, is there in the first event and counts that body
// twice.
TEST(ContentDownload, SharedDigestIsFetchedForEveryFileThatNeedsIt) {
  ContentServer server;
  const Files files = {{"a.txt", "same body"}, {"b/a.txt", "same body"}, {"c.txt", "other"}};
  server.serve_all(files);
  Rig rig;
  EXPECT_EQ(text(rig.download(make_manifest(2, server.url(), files))), R"({"ok":true,"contentVersion":2})");
  EXPECT_EQ(server.requests(), (std::vector<std::string>{"/c/a.txt", "/c/b/a.txt", "/c/c.txt"}));
  auto events = rig.progress();
  ASSERT_EQ(events.size(), 3u);
  // Comparing the dumped text also pins the order of the keys.
  EXPECT_EQ(events[0].payload.dump(), R"({"received":9,"total":23,"file":"a.txt"})");
  EXPECT_EQ(events[1].payload, (json{{"received", 18}, {"total", 23}, {"file", "b/a.txt"}}));
  EXPECT_EQ(events[2].payload, (json{{"received", 23}, {"total", 23}, {"file", "c.txt"}}));
  EXPECT_EQ(slurp(rig.root() / "v2" / "b" / "a.txt"), "same body");
}

// Plain joining turns "/bundle-" and "index.html" into "/bundle-index.html". A base URL that means
// a directory therefore has to bring its own trailing slash.
TEST(ContentDownload, JoinsBaseUrlAndPathWithoutASeparator) {
  ContentServer server;
  server.serve("/bundle-index.html", "joined");
  Rig rig;
  EXPECT_EQ(text(rig.download(make_manifest(1, server.url("/bundle-"), {{"index.html", "joined"}}))),
            R"({"ok":true,"contentVersion":1})");
  EXPECT_EQ(server.requests(), (std::vector<std::string>{"/bundle-index.html"}));
}

// The file's URL is what a browser makes of the joined text: characters a URL cannot hold are escaped, so a
// real file server finds names with spaces or letters beyond ASCII.
TEST(ContentDownload, FetchesNamesThatAUrlMustEscape) {
  const Files files = {
      {"file name.txt", "a space in the name"},
      {"dir with space/grüße.css", "body{}"},
      {"a^b[c].txt", "brackets and a caret"},
  };
  const TempDir site_dir("download-site");
  const fs::path& site = site_dir.path();
  for (const auto& [path, body] : files) write_file(site / "c" / path, body);
  std::vector<std::string> targets;
  // The handler holds references to the list and this mutex, so both are declared before the
  // server and outlive it.
  std::mutex targets_mutex;
  // Wraps the directory handler to note the raw target first. A real file server has to decode the
  // escapes to find the file, which the fixed replies of ContentServer would not show.
  auto started = httpd::Server::start([&, serve = httpd::serve_directory(site)](const Request& request) {
    {
      // The lock covers the list only and is dropped before the file is served.
      std::lock_guard lock(targets_mutex);
      targets.push_back(request.target);
    }
    return serve(request);
  });
  ASSERT_TRUE(started) << started.error();
  Rig rig;
  auto result = rig.download(make_manifest(1, (*started)->base_url() + "/c/", files));
  (*started)->stop();

  EXPECT_EQ(text(result), R"({"ok":true,"contentVersion":1})");
  // Letters beyond ASCII are escaped byte by byte in UTF-8, so ü becomes %C3%BC. The caret is
  // escaped while the brackets stay as they are. The server is stopped by now, so the list is read
  // without the lock.
  EXPECT_EQ(targets,
            (std::vector<std::string>{"/c/file%20name.txt", "/c/dir%20with%20space/gr%C3%BC%C3%9Fe.css",
                                      "/c/a%5Eb[c].txt"}));
  for (const auto& [path, body] : files) EXPECT_EQ(slurp(rig.root() / "v1" / path), body) << path;
}

// Each case ends at the right body, at another path or on another server. The file is still stored
// under its manifest path, not under the place it was redirected to.
TEST(ContentDownload, FollowsRedirectsAndChecksTheFinalBody) {
  struct Case {
    const char* name;
    std::function<void(ContentServer&, const std::string& other)> setup;  // how "/c/index.html" is answered
  };
  const std::string body = "<!doctype html><title>moved</title>";
  const Case cases[] = {
      {"302 to a relative path",
       [&](ContentServer& s, auto&) {
         s.redirect("/c/index.html", "/moved/index.html");
         s.serve("/moved/index.html", body);
       }},
      {"each redirect status",
       [&](ContentServer& s, auto&) {
         s.redirect("/c/index.html", "/r1", 301);
         s.redirect("/r1", "/r2", 303);
         s.redirect("/r2", "/r3", 307);
         s.redirect("/r3", "/final", 308);
         s.serve("/final", body);
       }},
      {"ten in a row",
       [&](ContentServer& s, auto&) {
         s.redirect("/c/index.html", "/hop1");
         // The first redirect leads to hop1 and the loop adds nine more, up to hop9 to hop10. That
         // makes ten, the longest chain that is still followed.
         for (int i = 1; i < 10; ++i) s.redirect("/hop" + std::to_string(i), "/hop" + std::to_string(i + 1));
         s.serve("/hop10", body);
       }},
      {"to another server",
       [&](ContentServer& s, const std::string& other) {
         // The other server's URL ends in "/c/", so this points at the "/c/elsewhere.html" it was
         // given.
         s.redirect("/c/index.html", other + "elsewhere.html");
       }},
  };
  for (const Case& c : cases) {
    ContentServer server, other;
    other.serve("/c/elsewhere.html", body);
    c.setup(server, other.url());
    Rig rig;
    EXPECT_EQ(text(rig.download(make_manifest(1, server.url(), {{"index.html", body}}))),
              R"({"ok":true,"contentVersion":1})")
        << c.name;
    EXPECT_EQ(slurp(rig.root() / "v1" / "index.html"), body) << c.name;
  }
}

TEST(ContentDownload, RedirectsThatCannotBeFollowedFailAsFetch) {
  struct Case {
    const char* name;
    std::function<void(ContentServer&)> setup;  // how "/c/index.html" is answered
  };
  const Case cases[] = {
      {"eleven in a row",
       [](ContentServer& s) {
         s.redirect("/c/index.html", "/hop1");
         // One step more than in the test above: ten redirects here plus the first make eleven.
         // The body at the end is the right one, so only the length of the chain can make this
         // fail.
         for (int i = 1; i < 11; ++i) s.redirect("/hop" + std::to_string(i), "/hop" + std::to_string(i + 1));
         s.serve("/hop11", "x");
       }},
      {"in a circle", [](ContentServer& s) { s.redirect("/c/index.html", "/c/index.html"); }},
      {"to a local file", [](ContentServer& s) { s.redirect("/c/index.html", "file:///etc/hostname"); }},
      {"to a missing file", [](ContentServer& s) { s.redirect("/c/index.html", "/nothing-here"); }},
  };
  for (const Case& c : cases) {
    ContentServer server;
    c.setup(server);
    Rig rig;
    auto result = rig.download(make_manifest(1, server.url(), {{"index.html", "x"}}));
    ASSERT_FALSE(result) << c.name << ": " << text(result);
    // The message names the path from the manifest, whatever address the redirect led to.
    EXPECT_TRUE(result.error().starts_with("fetch index.html: ")) << c.name << ": " << result.error();
    EXPECT_TRUE(rig.cache().empty()) << c.name;
  }
}

// A body may be shorter than its signed size (the digest still decides); never longer, see below.
TEST(ContentDownload, DeclaredSizeCountsForProgressNotTheBody) {
  ContentServer server;
  server.serve("/c/big.bin", std::string(1000, 'x'));
  Rig rig;
  Manifest manifest = make_manifest(1, server.url(), {{"big.bin", std::string(1000, 'x')}});
  // Five times the real 1000 bytes. The digest still fits the body, so the file is accepted.
  manifest.files[0].size = 5000;
  test_signer().sign(manifest);
  EXPECT_EQ(text(rig.download(manifest)), R"({"ok":true,"contentVersion":1})");
  auto events = rig.progress();
  ASSERT_EQ(events.size(), 1u);
  // Progress adds up signed sizes, so received reaches total although only 1000 bytes came over
  // the wire.
  EXPECT_EQ(events[0].payload, (json{{"received", 5000}, {"total", 5000}, {"file", "big.bin"}}));
  EXPECT_EQ(fs::file_size(rig.root() / "v1" / "big.bin"), 1000u);
}

// The bad file sits between two good ones. That shows what stays from before the failure, and that
// nothing after it is asked for.
TEST(ContentDownload, AFailureEndsTheDownloadWithOneMessageAndKeepsEarlierBodies) {
  const Files files = {{"first.txt", "first body"}, {"bad.txt", "signed body"}, {"last.txt", "last body"}};
  struct Case {
    const char* name;
    std::function<void(ContentServer&)> setup;  // how the server answers "bad.txt"
    std::string base;                           // replaces the server's URL when not empty
    std::string prefix;                         // the message starts with this
    std::string contains;                       // and contains this
  };
  // "signed bodY" has the signed length, so only the digest can tell it apart. A 204 passes as a
  // successful answer, and its empty body then fails the digest check as well.
  const Case cases[] = {
      {"404", [](ContentServer& s) { s.serve("/c/bad.txt", "gone", 404); }, "", "fetch bad.txt: ", "404"},
      {"503", [](ContentServer& s) { s.serve("/c/bad.txt", "later", 503); }, "", "fetch bad.txt: ", "503"},
      {"one byte off", [](ContentServer& s) { s.serve("/c/bad.txt", "signed bodY"); }, "",
       "hash mismatch for bad.txt", ""},
      {"204 with no body", [](ContentServer& s) { s.serve("/c/bad.txt", "", 204); }, "",
       "hash mismatch for bad.txt", ""},
  };
  for (const Case& c : cases) {
    ContentServer server;
    server.serve_all(files);
    c.setup(server);
    Rig rig;
    rig.set_content_state({"v1", "", "", false, {}});
    auto result = rig.download(make_manifest(2, c.base.empty() ? server.url() : c.base, files));
    ASSERT_FALSE(result) << c.name << ": " << text(result);
    EXPECT_TRUE(result.error().starts_with(c.prefix)) << c.name << ": " << result.error();
    // A digest message is complete in itself, while the "fetch" messages go on with text that
    // includes the status.
    if (c.prefix.starts_with("hash")) {
      EXPECT_EQ(result.error(), c.prefix) << c.name;
    }
    // Searching for an empty string succeeds at position 0, so rows without a text to contain pass
    // this.
    EXPECT_NE(result.error().find(c.contains), std::string::npos) << c.name << ": " << result.error();
    // "last.txt" is missing from the list: the first failure ends the download.
    EXPECT_EQ(server.requests(), (std::vector<std::string>{"/c/first.txt", "/c/bad.txt"})) << c.name;
    EXPECT_EQ(rig.cache(), std::vector<std::string>{sha256_hex("first body")})
        << c.name << ": the earlier body stays, nothing of the failed one is written";
    // The single event belongs to first.txt; the failed file sends none.
    EXPECT_EQ(rig.progress().size(), 1u) << c.name;
    EXPECT_FALSE(fs::exists(rig.root() / "v2")) << c.name;
    EXPECT_EQ(rig.content_state(), (Pointer{"v1", "", "", false, {}})) << c.name;
  }
}

// A compromised or broken file host must not be able to fill the memory or the disk: a body is stopped as
// soon as it runs past the size the publisher signed, however it is sent, and nothing of it stays.
TEST(ContentDownload, ABodyLongerThanItsSignedSizeIsStoppedThere) {
  const std::string body(1000, 's');
  // 64 MiB, or 1024 pieces of 64 KiB. It bounds the endless case, so the server stops by itself
  // even if the client would read on.
  constexpr std::size_t kRunsOnFor = std::size_t{64} << 20;
  // Written by the server's handler and read by the test, hence atomic. It is shared because the
  // lambda in the response keeps a copy of the pointer.
  auto produced = std::make_shared<std::atomic<std::size_t>>(0);
  struct Case {
    const char* name;
    std::function<void(ContentServer&)> setup;  // how "/c/big.bin" is answered
    uint64_t signed_size;
  };
  // The four rows cover an excess of one byte, an announced length, no announced length, and a
  // signed size of 0. Zero is a limit like any other and does not mean that the size is unknown.
  const Case cases[] = {
      {"one byte too many", [&](ContentServer& s) { s.serve("/c/big.bin", body + "s"); }, 1000},
      {"announced as 4 MiB", [&](ContentServer& s) { s.serve("/c/big.bin", std::string(4 << 20, 's')); },
       1000},
      {"no length, running on",
       [&](ContentServer& s) {
         Response endless{200, {{"Content-Type", "application/octet-stream"}}, body};
         // Called for each further piece after the first 1000 bytes; false ends the body.
         endless.more = [produced](std::string& piece) {
           if (*produced >= kRunsOnFor) return false;
           piece.assign(64 * 1024, 's');
           *produced += piece.size();
           return true;
         };
         s.serve_response("/c/big.bin", std::move(endless));
       },
       1000},
      {"signed without a size", [&](ContentServer& s) { s.serve("/c/big.bin", body); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ContentServer server;
    c.setup(server);
    Rig rig;
    rig.set_content_state({"v1", "", "", false, {}});
    // The digest fits the 1000-byte body. In the row signed with size 0 the content is therefore
    // correct, and the size alone stops it.
    Manifest manifest = make_manifest(2, server.url(), {{"big.bin", body}});
    manifest.files[0].size = c.signed_size;
    test_signer().sign(manifest);
    auto result = rig.download(manifest);
    ASSERT_FALSE(result) << text(result);
    // The message starts with "read" and not "fetch": the answer itself was accepted and the
    // failure came while its body arrived.
    EXPECT_EQ(result.error(),
              "read big.bin: larger than its signed size of " + std::to_string(c.signed_size) + " bytes");
    EXPECT_TRUE(rig.cache().empty()) << "nothing of the body stays";
    EXPECT_TRUE(rig.progress().empty());
    EXPECT_EQ(rig.content_state(), (Pointer{"v1", "", "", false, {}}));
  }
  // The client hung up long before the end; what the server got out is what the socket buffers took.
  EXPECT_LT(produced->load(), kRunsOnFor / 2);
}

// A server that drips its body keeps to no deadline of its own; the minimum rate ends the download with a
// clear message, and the next download is not refused as "already running".
TEST(ContentDownload, ADrippedBodyFailsOnTheMinimumRateAndTheNextDownloadRuns) {
  // At the rate below, 2000 bytes take 200 pieces, far longer than the one second over which the
  // rate is measured.
  const Files files = {{"index.html", std::string(2000, 'd')}};
  ContentServer dripping;
  Response drip{200, {{"Content-Type", "application/octet-stream"}}, ""};
  auto sent = std::make_shared<std::atomic<std::size_t>>(0);
  const std::string body = files[0].second;
  drip.more = [sent, body](std::string& piece) {
    // 10 bytes every 50 ms: 200 bytes a second, the whole body in 10 seconds.
    if (*sent >= body.size()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    piece = body.substr(*sent, 10);
    *sent += piece.size();
    return true;
  };
  dripping.serve_response("/c/index.html", std::move(drip));
  DownloadSettings settings;
  // The server sends about 200 bytes a second, a fifth of this minimum, so the transfer breaks the
  // rule after the first window although it never falls silent.
  settings.min_rate = 1000;
  settings.rate_window = std::chrono::seconds(1);
  Rig rig;
  rig.set_content_state({"v1", "", "", false, {}});
  auto failed = rig.download(make_manifest(2, dripping.url(), files), settings);
  ASSERT_FALSE(failed) << text(failed);
  EXPECT_EQ(failed.error(), "read index.html: transfer slower than 1000 bytes a second over 1 s");
  // The download was given up before the server had produced the whole body.
  EXPECT_LT(sent->load(), body.size());
  EXPECT_TRUE(rig.cache().empty());
  EXPECT_EQ(rig.content_state(), (Pointer{"v1", "", "", false, {}}));

  ContentServer good;
  good.serve_all(files);
  // The same store, version and settings succeed against a server that sends at full speed, so the
  // failed attempt left neither a running mark nor a half-written file in the way.
  EXPECT_EQ(text(rig.download(make_manifest(2, good.url(), files), settings)),
            R"({"ok":true,"contentVersion":2})");
}

// A body is written to its cache file while it arrives instead of being held whole in memory.
TEST(ContentDownload, ABodyGoesToItsCacheFileWhileItArrives) {
  // Two halves of 256 KiB with different letters, so the file's size on disk tells which part has
  // arrived.
  const std::string first(256 * 1024, 'a');
  const std::string body = first + std::string(256 * 1024, 'b');
  ContentServer server;
  struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
  };
  auto gate = std::make_shared<Gate>();
  // The first half goes out at once as the body; the second is held back in more until the gate
  // opens.
  Response halves{200, {{"Content-Type", "application/octet-stream"}}, first};
  auto pieces = std::make_shared<int>(0);
  halves.more = [gate, pieces, rest = body.substr(first.size())](std::string& piece) {
    // The first call delivers the second half, and the next one ends the body.
    if ((*pieces)++ > 0) return false;
    std::unique_lock lock(gate->mutex);
    // Bounded, so a test that fails cannot hang the server.
    gate->opened.wait_for(lock, std::chrono::seconds(20), [&] { return gate->open; });
    piece = rest;
    return true;
  };
  server.serve_response("/c/big.bin", std::move(halves));
  Rig rig;
  // A body in progress has the digest of the whole file as its name, with ".tmp" added.
  const fs::path temp = rig.root() / "cache" / (sha256_hex(body) + ".tmp");
  Result<json> result = fail("not finished");
  // Only the worker writes result until the join below, so the test must not read it earlier.
  std::thread worker([&] { result = rig.download(make_manifest(1, server.url(), {{"big.bin", body}})); });

  std::error_code ec;
  // Shorter than the gate's 20 seconds, so the size check below runs while the second half is
  // still withheld.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // A file that is not there yet reports an error value as its size. That never equals 262144, so
  // the loop keeps waiting.
  while (fs::file_size(temp, ec) != first.size() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(fs::file_size(temp, ec), first.size())
      << "the first half is not on disk while the rest is awaited";
  {
    // Set under the mutex, so the handler cannot check the flag, miss the change and then sleep
    // through the notification.
    std::lock_guard lock(gate->mutex);
    gate->open = true;
  }
  gate->opened.notify_all();
  worker.join();
  EXPECT_EQ(text(result), R"({"ok":true,"contentVersion":1})");
  // The finished file has taken its digest name and the temporary one is gone.
  EXPECT_EQ(rig.cache(), std::vector<std::string>{sha256_hex(body)});
  EXPECT_EQ(slurp(rig.root() / "v1" / "big.bin"), body);
}

// Once a download is on https, a redirect to plain http would hand the file (and what the file host learns of
// the user) to anyone on the way; redirects within https are followed as before.
TEST(ContentDownload, AnHttpsDownloadIsNeverRedirectedToHttp) {
  const std::string body = "<!doctype html><title>over https</title>";
  ContentServer plain;
  // The plain server holds the correct body, so a redirect that was followed would succeed. Only
  // the rule about the scheme can make "/down/" fail.
  plain.serve("/c/index.html", body);
  TlsServer tls({{"/direct/index.html", TlsServer::ok(body)},
                 {"/hop/index.html", TlsServer::redirect("/direct/index.html")},
                 {"/down/index.html", TlsServer::redirect(plain.url() + "index.html")}});
  DownloadSettings settings;
  // The client checks certificates, so it is told which authority file to accept for this server.
  settings.ca_file = tls.ca_file();
  const struct {
    const char* base;
    std::string result;
  } cases[] = {
      {"/direct/", R"({"ok":true,"contentVersion":1})"},
      {"/hop/", R"({"ok":true,"contentVersion":1})"},
      {"/down/", "error: fetch index.html: a download over https may only be redirected to https"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    Rig rig;
    EXPECT_EQ(text(rig.download(make_manifest(1, tls.url(c.base), {{"index.html", body}}), settings)),
              c.result);
  }
  // The refusal comes before any request to the http address, not after reading its answer.
  EXPECT_TRUE(plain.requests().empty()) << "the plain server was asked";
}

// The store keeps the highest version it ever accepted: a lower one is not taken again, whether the update
// service offers an old signed version or the state file was lost, and a staged version is not replaced by a
// lower one. The same version may be fetched again.
TEST(ContentDownload, NeverTakesAVersionBelowOneAcceptedBefore) {
  ContentServer server;
  server.serve_all(kSite);
  Rig rig;
  // One store and one server for the whole test, so each offer meets what the earlier ones left
  // behind.
  auto offer = [&](uint64_t version) {
    return text(rig.download(make_manifest(version, server.url(), kSite)));
  };
  ASSERT_EQ(offer(5), R"({"ok":true,"contentVersion":5})");
  // The record is the bare number, without the "v" of the directory name.
  EXPECT_EQ(slurp(rig.root() / "highest-accepted"), "5");
  const auto requests = server.requests().size();

  // The reason for a refusal goes to standard error only; the answer says just ok false.
  testing::internal::CaptureStderr();
  EXPECT_EQ(offer(4), R"({"ok":false,"contentVersion":4})");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[content] not taking version 4: version 5 was accepted before\n");
  EXPECT_EQ(rig.content_state(), (Pointer{"", "", "v5", false, {}})) << "the staged version stays";
  EXPECT_FALSE(fs::exists(rig.root() / "v4"));
  EXPECT_EQ(server.requests().size(), requests) << "no request for a refused version";

  // The record and the state file lost: the version directory still tells.
  fs::remove(rig.root() / "highest-accepted");
  // Text that is not valid JSON, so nothing can be learned from the state file. The directory v5
  // is the only trace of the accepted version.
  std::ofstream(rig.root() / "current.json") << "{damaged";
  EXPECT_EQ(offer(4), R"({"ok":false,"contentVersion":4})");
  // The record unreadable and the directory gone: the state file still tells.
  fs::remove_all(rig.root() / "v5");
  // A directory in the record's place cannot be read as a file, so what the state file says has to
  // decide.
  fs::create_directory(rig.root() / "highest-accepted");
  rig.set_content_state({"", "", "v5", false, {}});
  EXPECT_EQ(offer(4), R"({"ok":false,"contentVersion":4})");
  // Cleared away so that the downloads below can write the record again; the file is read back as
  // "6" later.
  fs::remove(rig.root() / "highest-accepted");

  // Version 5 is only staged, not active. An equal version that is already active is turned down,
  // as an earlier test shows.
  EXPECT_EQ(offer(5), R"({"ok":true,"contentVersion":5})") << "the same version again";
  EXPECT_EQ(offer(6), R"({"ok":true,"contentVersion":6})");
  EXPECT_EQ(slurp(rig.root() / "highest-accepted"), "6");
  EXPECT_EQ(rig.content_state().staged, "v6");
}

// A rollback after a failed boot is the shell's own and stays allowed, though it goes below the highest
// version; the version set aside is not downloaded again, and the publisher's next, higher version is.
TEST(ContentDownload, AfterARollbackTheVersionSetAsideIsNotTakenAgain) {
  ContentServer server;
  server.serve_all(kSite);
  Rig rig;
  ASSERT_EQ(text(rig.download(make_manifest(2, server.url(), kSite))), R"({"ok":true,"contentVersion":2})");
  ASSERT_EQ(text(rig.download(make_manifest(3, server.url(), kSite))), R"({"ok":true,"contentVersion":3})");
  // Puts the store in the state of a boot that did not finish: v3 active with its trial flag set,
  // and v2 to fall back on.
  rig.set_content_state({"v3", "v2", "", true, {}});  // v3 activated and never confirmed
  testing::internal::CaptureStderr();
  // Moves the store back to v2 and puts v3 on the list of versions set aside.
  settle_content(rig.host);
  // The text does not matter here, but a capture has to end before the next one can begin.
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(rig.content_state(), (Pointer{"v2", "v2", "", false, {"v3"}}));

  testing::internal::CaptureStderr();
  // The highest version accepted is 3, so that limit alone would let 3 through again. The
  // set-aside list is what stops it.
  EXPECT_EQ(text(rig.download(make_manifest(3, server.url(), kSite))), R"({"ok":false,"contentVersion":3})");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[content] not taking version 3: it was set aside after a failed boot\n");
  EXPECT_EQ(text(rig.download(make_manifest(4, server.url(), kSite))), R"({"ok":true,"contentVersion":4})");
  // Staging v4 leaves v3 on the list, so it stays refused.
  EXPECT_EQ(rig.content_state(), (Pointer{"v2", "v2", "v4", false, {"v3"}}));
}

// What a download leaves is the user's alone: private directories and files, whatever the umask; and a link
// planted at a temporary file's name is never written through.
TEST(ContentDownload, WhatItWritesIsPrivateAndAPlantedLinkIsNotFollowed) {
  ContentServer server;
  server.serve_all(kSite);
  Rig rig;
  ASSERT_TRUE(content_root(rig.host));
  // Two levels above the content directory, which is beside "data" and outside the store.
  const fs::path victim = rig.root().parent_path().parent_path() / "victim";
  std::ofstream(victim) << "precious";
  // Sits exactly where the first file's body is written while it arrives. A write through the link
  // would replace "precious".
  fs::create_symlink(victim, rig.root() / "cache" / (sha256_hex(kSite[0].second) + ".tmp"));
  // Under this umask files normally come out as 0644 and directories as 0755, so the private modes
  // below cannot be an effect of the umask. It applies to the whole process and is put back right
  // after the download.
  const mode_t umask_before = ::umask(022);
  auto result = rig.download(make_manifest(1, server.url(), kSite));
  ::umask(umask_before);
  EXPECT_EQ(text(result), R"({"ok":true,"contentVersion":1})");
  EXPECT_EQ(slurp(victim), "precious");
  EXPECT_EQ(slurp(rig.root() / "cache" / sha256_hex(kSite[0].second)), kSite[0].second);

  // Looks at the name itself and does not follow links, so a link left in place of a file would
  // show its own mode. The mask keeps the set-id and sticky bits in the comparison.
  auto mode = [](const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  };
  for (const fs::path& dir : {rig.root().parent_path(), rig.root(), rig.root() / "cache", rig.root() / "v1",
                              rig.root() / "v1" / "js", rig.root() / "v1" / "img"}) {
    EXPECT_EQ(mode(dir), 0700u) << dir;
  }
  std::vector<fs::path> files = {rig.root() / "current.json", rig.root() / "highest-accepted",
                                 rig.root() / "v1" / "manifest.json"};
  for (const auto& [path, body] : kSite) {
    files.push_back(rig.root() / "v1" / path);
    files.push_back(rig.root() / "cache" / sha256_hex(body));
  }
  for (const fs::path& file : files) EXPECT_EQ(mode(file), 0600u) << file;
}

TEST(ContentDownload, RequestsThatCannotBeMadeFailAsFetch) {
  // A port that was listening a moment ago and is closed now refuses connections.
  std::string closed_port;
  {
    // Stopped at the end of this block, which frees the port while its address is kept.
    ContentServer gone;
    closed_port = gone.url();
  }
  struct Case {
    const char* name;
    std::string base;
    std::string answer;  // a RawServer's scripted answer when base is empty; "" keeps it silent
    std::string prefix;
  };
  // "fetch" covers failures before a usable answer, such as no connection or no reply. "read"
  // covers a body that breaks off: here 10 of 100 announced bytes arrive before the connection
  // closes.
  const Case cases[] = {
      {"connection refused", closed_port, "", "fetch index.html: "},
      {"not a URL", "::not a url::/", "", "fetch index.html: "},
      {"local files are not fetched", "file:///etc/", "", "fetch index.html: "},
      {"body cut short", "", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten b", "read index.html: "},
      {"server never answers", "", "", "fetch index.html: "},
  };
  // Tight limits keep the silent server from holding up the test: less than one byte a second over
  // one second ends the wait.
  DownloadSettings quick;
  quick.connect_timeout = std::chrono::seconds(2);
  quick.min_rate = 1;
  quick.rate_window = std::chrono::seconds(1);
  for (const Case& c : cases) {
    // Made only for rows without a base, and gone at the end of each round. Its destructor also
    // ends a connection that is still held open.
    std::optional<RawServer> raw;
    if (c.base.empty()) raw.emplace(c.answer);
    Rig rig;
    auto result =
        rig.download(make_manifest(1, c.base.empty() ? raw->url() : c.base, {{"index.html", "x"}}), quick);
    ASSERT_FALSE(result) << c.name << ": " << text(result);
    EXPECT_TRUE(result.error().starts_with(c.prefix)) << c.name << ": " << result.error();
    EXPECT_GT(result.error().size(), c.prefix.size()) << c.name << ": the client's text follows";
    EXPECT_TRUE(rig.cache().empty()) << c.name;
    EXPECT_EQ(rig.content_state(), Pointer{}) << c.name;
  }
}

// The display of the window that asked for the download goes away while a file is on its way: the download
// goes on, stages the version and answers; the window's closing touches nothing of it.
TEST(ContentDownload, ADisplayUnpluggedDuringTheDownloadChangesNothingOfIt) {
  const Files files = {{"index.html", "home"}, {"wisp.js", "walk()"}};
  ContentServer server;
  server.serve_all(files);
  Rig rig;
  AppState state;
  rig.host.add_window("main");
  // Two displays side by side; laying out the stage gives the second one a window named
  // "overlay-1".
  rig.host.display_list = {{0, 0, 1280, 800, 1.0}, {1280, 0, 1024, 768, 1.0}};
  rig.host.primary = rig.host.display_list[0];
  layout_stage(rig.host, state);
  ASSERT_TRUE(rig.host.windows.contains("overlay-1"));

  // While the request is held, the worker sits in its first fetch. The window changes below are
  // therefore made without the worker sending progress through the same host at that time.
  server.hold();
  Result<json> result = fail("not finished");
  std::thread worker([&] { result = rig.download(make_manifest(1, server.url(), files)); });
  server.await_request();
  rig.host.display_list.pop_back();
  layout_stage(rig.host, state);
  // Moves the fake host's clock past the grace time, after which the window of the removed display
  // is expected to be gone.
  rig.host.advance(kRecallGrace);
  EXPECT_FALSE(rig.host.windows.contains("overlay-1"));
  // The fetch goes on only now, so the rest of the download runs with one display left.
  server.release();
  worker.join();

  EXPECT_EQ(text(result), R"({"ok":true,"contentVersion":1})");
  EXPECT_EQ(rig.content_state().staged, "v1");
  EXPECT_EQ(rig.progress().size(), 2u) << "progress still goes to every window there is";
  // Closing the overlay is not taken as the wish to quit the application.
  EXPECT_EQ(rig.host.exit_requested(), std::nullopt);
}

// An update service that misbehaves in the middle of a file: one clear message, the store as it was, and the
// next attempt against a sound service stages the version.
TEST(ContentDownload, ServiceFaultsMidFileFailClearlyAndTheNextAttemptSucceeds) {
  const Files files = {{"index.html", "the real body"}};
  // Promises 100 bytes, of which the reset and stall rows send only the 8 of "the real".
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
  struct Case {
    const char* name;
    std::string answer;
    RawServer::After after;
    std::string message;  // the whole message, or its start when it ends in ": "
  };
  // In the third row the client stops at the announced 8 bytes, so the body looks complete and
  // "the real" fails the digest check. The reset and the stall are noticed while reading, and the
  // 500 before any body counts.
  const Case cases[] = {
      {"reset in the middle of the body", head + "the real", RawServer::After::Reset, "read index.html: "},
      {"stalls in the middle of the body", head + "the real", RawServer::After::Hang, "read index.html: "},
      {"says fewer bytes than it sends", "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nthe real body",
       RawServer::After::Close, "hash mismatch for index.html"},
      {"500 Internal Server Error", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n",
       RawServer::After::Close, "fetch index.html: "},
  };
  DownloadSettings quick;
  quick.connect_timeout = std::chrono::seconds(2);
  quick.min_rate = 1;
  quick.rate_window = std::chrono::seconds(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.set_content_state({"v1", "", "", false, {}});
    {
      // Lives in its own block, so a connection it holds open is let go before the sound server
      // takes over.
      RawServer bad(c.answer, c.after);
      auto failed = rig.download(make_manifest(2, bad.url(), files), quick);
      ASSERT_FALSE(failed) << text(failed);
      // Messages that end in a colon and a space are followed by the HTTP client's text, which is
      // not fixed. The others are compared whole.
      if (c.message.ends_with(": ")) {
        EXPECT_TRUE(failed.error().starts_with(c.message)) << failed.error();
        EXPECT_GT(failed.error().size(), c.message.size()) << "the client's text follows";
      } else {
        EXPECT_EQ(failed.error(), c.message);
      }
      EXPECT_TRUE(rig.cache().empty());
      EXPECT_EQ(rig.content_state(), (Pointer{"v1", "", "", false, {}}));
    }
    ContentServer good;
    good.serve_all(files);
    // Uses the store of the failed attempt and the same version number, so anything left behind by
    // the fault would show here.
    EXPECT_EQ(text(rig.download(make_manifest(2, good.url(), files), quick)),
              R"({"ok":true,"contentVersion":2})");
    EXPECT_EQ(rig.content_state(), (Pointer{"v1", "", "v2", false, {}}));
  }
}

// 500 for one file, then 200 once the service recovers: the retry fetches only what the first attempt lacked.
TEST(ContentDownload, AServiceThatAnswers500ThenRecoversCostsOnlyTheMissingFile) {
  const Files files = {{"a.txt", "first body"}, {"b.txt", "second body"}};
  ContentServer server;
  server.serve_all(files);
  // Replaces the good reply set just above for this one path.
  server.serve("/c/b.txt", "oops", 500);
  Rig rig;
  auto failed = rig.download(make_manifest(1, server.url(), files));
  ASSERT_FALSE(failed) << text(failed);
  EXPECT_TRUE(failed.error().starts_with("fetch b.txt: ")) << failed.error();
  EXPECT_NE(failed.error().find("500"), std::string::npos) << failed.error();
  server.serve("/c/b.txt", "second body");
  EXPECT_EQ(text(rig.download(make_manifest(1, server.url(), files))), R"({"ok":true,"contentVersion":1})");
  // "a.txt" is asked for once: the second attempt finds its body in the cache.
  EXPECT_EQ(server.requests(), (std::vector<std::string>{"/c/a.txt", "/c/b.txt", "/c/b.txt"}));
  EXPECT_EQ(rig.content_state().staged, "v1");
}

// As root, permission bits do not stop a write, so the data directory is made unusable another way.
TEST(ContentDownload, ADataDirectoryThatCannotBeMadeFailsBeforeAnyRequest) {
  const Files files = {{"index.html", "x"}};
  ContentServer server;
  server.serve_all(files);
  Rig rig;
  const fs::path blocker = rig.root().parent_path().parent_path() / "a-file";
  // A regular file used as a parent directory makes creating anything below it fail for root as
  // well.
  std::ofstream(blocker) << "not a directory";
  struct Case {
    const char* name;
    fs::path data;
    std::string message;
  };
  const Case cases[] = {
    {"a file where a directory is expected", blocker / "data", "Not a directory"},
#if defined(__linux__)
    {"below /proc, which takes no new directories", "/proc/self/wispkins-data", "No such file or directory"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The host is pointed at another place for each case; the Rig's own directory only holds the
    // blocking file.
    rig.host.data_directory = c.data;
    auto failed = rig.download(make_manifest(1, server.url(), files));
    ASSERT_FALSE(failed) << text(failed);
    // The message is the system's text alone, with no "fetch" or "read" before it, because no file
    // was being transferred.
    EXPECT_EQ(failed.error(), c.message);
  }
  EXPECT_TRUE(server.requests().empty());
}

// Runs in a child process: a 64 KiB tmpfs at `at`, in the child's own mount namespace so the machine's mounts
// never see it; the cache takes the body but the copy into "staging" runs out of space. Then the disk grows
// and the same download is made again. Answers a JSON report, or "skip: why" where no mount can be made.
std::string download_on_a_small_disk(const fs::path& at, const std::string& base, const Files& files) {
#if !defined(__linux__)
  (void)at;
  (void)base;
  (void)files;
  return "skip: a private mount namespace needs Linux";
#else
  // Mounts made from here on belong to this process and vanish with it, so nothing has to be
  // unmounted.
  if (::unshare(CLONE_NEWNS) != 0)
    return std::string("skip: no private mount namespace: ") + std::strerror(errno);
  // A new namespace may still pass mount changes on to the one it was copied from. Marking the
  // whole tree private stops that, and it has to happen before the tmpfs is mounted.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("skip: mounts cannot be made private: ") + std::strerror(errno);
  }
  // The 40 KiB body fits once but not twice: the cache takes 40 of 64 KiB, and the copy for
  // staging would bring it to 80.
  if (::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=64k") != 0) {
    return std::string("skip: no tmpfs: ") + std::strerror(errno);
  }
  FakeHost host;
  host.data_directory = at / "data";
  const fs::path root = at / "data" / "content";
  if (!content_root(host) || !write_pointer(root, {"v1", "", "", false, {}}))
    return "skip: no store on the tmpfs";
  json report;
  auto full = download_content(host, test_signer().public_hex(), make_manifest(2, base, files), {});
  report["full"] = full ? full->dump() : full.error();
  // Written as active and staged with a bar between them, so "v1|" means that nothing is staged.
  report["state_after_full"] = read_pointer(root).active + "|" + read_pointer(root).staged;
  // Remounting changes the limit and keeps the files, so the cached body is still there for the
  // second attempt.
  if (::mount(nullptr, at.c_str(), nullptr, MS_REMOUNT, "size=512k") != 0) return "skip: tmpfs cannot grow";
  auto roomy = download_content(host, test_signer().public_hex(), make_manifest(2, base, files), {});
  report["roomy"] = roomy ? roomy->dump() : roomy.error();
  report["state_after_roomy"] = read_pointer(root).active + "|" + read_pointer(root).staged;
  return report.dump();
#endif
}

TEST(ContentDownload, ADiskThatFillsWhileStagingFailsWithTheSystemTextAndKeepsTheStore) {
#if !defined(__linux__)
  GTEST_SKIP() << "a small private disk needs Linux's mount namespaces";
#endif
  const Files files = {{"big.bin", std::string(40 * 1024, 'w')}};
  ContentServer server;
  server.serve_all(files);
  Rig rig;
  const fs::path at = rig.root().parent_path().parent_path() / "small-disk";
  fs::create_directories(at);

  int out[2];
  ASSERT_EQ(posix::pipe_cloexec(out), 0);
  // The child gets a copy of this process with only the calling thread. The server keeps running
  // in the parent and answers the child over the loopback address, so the request list here also
  // counts the child's downloads.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child reports through the pipe and leaves with _exit, so it runs neither the destructors
  // of objects the parent still uses nor the rest of the test program.
  if (child == 0) {
    ::close(out[0]);
    const std::string report = download_on_a_small_disk(at, server.url(), files);
    const bool written = ::write(out[1], report.data(), report.size()) == static_cast<ssize_t>(report.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(out[1]);
  std::string report;
  char chunk[4096];
  // Reads until end of file, which comes only when no write end is open; that is why the parent
  // closes its own first. Reading before waitpid also keeps the child from blocking on a full
  // pipe.
  for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;)
    report.append(chunk, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report;
  // A machine that does not allow private mounts skips the test and does not fail it.
  if (report.starts_with("skip: ")) GTEST_SKIP() << report;

  const json got = json::parse(report);
  EXPECT_EQ(got["full"], "No space left on device");
  EXPECT_EQ(got["state_after_full"], "v1|") << "the state file is as it was";
  EXPECT_EQ(got["roomy"], R"({"ok":true,"contentVersion":2})")
      << "nothing left behind blocks the next attempt";
  EXPECT_EQ(got["state_after_roomy"], "v1|v2");
  EXPECT_EQ(server.requests(), std::vector<std::string>{"/c/big.bin"})
      << "the cached body is not fetched again";
}

TEST(ContentDownload, RefusesUnsafeOrUnsignedManifestsBeforeAnyRequest) {
  struct Case {
    const char* name;
    std::function<void(Manifest&)> change;
    // Rows that change a path or digest are signed again, so the check of that field decides. Rows
    // about the signature itself are not.
    bool resign;
    std::string prefix;
  };
  const Case cases[] = {
      {"absolute path", [](Manifest& m) { m.files[0].path = "/abs"; }, true, "unsafe path in manifest"},
      {"parent segment", [](Manifest& m) { m.files[0].path = "a/../b"; }, true, "unsafe path in manifest"},
      {"leading parent", [](Manifest& m) { m.files[0].path = "../../outside"; }, true,
       "unsafe path in manifest"},
      {"empty segment", [](Manifest& m) { m.files[0].path = "a//b"; }, true, "unsafe path in manifest"},
      {"backslash", [](Manifest& m) { m.files[0].path = "a\\b"; }, true, "unsafe path in manifest"},
      {"NUL", [](Manifest& m) { m.files[0].path = std::string("a\0b", 3); }, true, "unsafe path in manifest"},
      {"digest of 63 digits", [](Manifest& m) { m.files[0].sha256.pop_back(); }, true, "bad sha256 for"},
      {"digest naming a path", [](Manifest& m) { m.files[0].sha256 = "../" + m.files[0].sha256.substr(3); },
       true, "bad sha256 for"},
      {"changed after signing", [](Manifest& m) { m.base_url += "x"; }, false, "manifest signature invalid"},
      {"no signature", [](Manifest& m) { m.sig.clear(); }, false, "sig must be 64 bytes"},
  };
  ContentServer server;
  server.serve_all(kSite);
  for (const Case& c : cases) {
    Rig rig;
    Manifest manifest = make_manifest(1, server.url(), kSite);
    c.change(manifest);
    if (c.resign) test_signer().sign(manifest);
    auto result = rig.download(manifest);
    ASSERT_FALSE(result) << c.name << ": " << text(result);
    EXPECT_TRUE(result.error().starts_with(c.prefix)) << c.name << ": " << result.error();
    EXPECT_FALSE(fs::exists(rig.root() / "staging")) << c.name;
    EXPECT_FALSE(fs::exists(rig.root() / "v1")) << c.name;
    // Where "../../outside" would land when joined to the "staging" directory: two levels up from
    // there is the data directory.
    EXPECT_FALSE(fs::exists(rig.root().parent_path() / "outside")) << c.name;
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(ContentDownload, ReplacesLeftoversOfEarlierDownloads) {
  ContentServer server;
  server.serve_all(kSite);
  Rig rig;
  ASSERT_TRUE(content_root(rig.host));
  // Leftovers in both places: a file in "staging" must not slip into the new version, and an older
  // v4 must be replaced as a whole, not merged.
  write_file(rig.root() / "staging" / "stale.txt", "from a failed download");
  write_file(rig.root() / "v4" / "old.txt", "from an earlier v4");
  write_file(rig.root() / "v4" / "index.html", "old index");
  EXPECT_EQ(text(rig.download(make_manifest(4, server.url(), kSite))), R"({"ok":true,"contentVersion":4})");
  EXPECT_FALSE(fs::exists(rig.root() / "v4" / "old.txt"));
  EXPECT_FALSE(fs::exists(rig.root() / "v4" / "stale.txt"));
  EXPECT_EQ(slurp(rig.root() / "v4" / "index.html"), kSite[0].second);
  EXPECT_FALSE(fs::exists(rig.root() / "staging"));
}

TEST(ContentDownload, EmptyFileListFailsWhenWritingTheManifestAndStagesNothing) {
  ContentServer server;
  Rig rig;
  // A signed manifest without files is not taken as an empty version: the call returns the
  // system's ENOENT text and leaves the state as it was.
  auto result = rig.download(make_manifest(1, server.url(), {}));
  ASSERT_FALSE(result) << text(result);
  EXPECT_EQ(result.error(), std::generic_category().message(ENOENT));
  EXPECT_FALSE(fs::exists(rig.root() / "v1"));
  EXPECT_EQ(rig.content_state(), Pointer{});
  EXPECT_TRUE(server.requests().empty());
}

TEST(ContentDownload, ANewVersionCostsOnlyItsChangedFiles) {
  ContentServer server;
  server.serve_all(kSite);
  Rig rig;
  ASSERT_TRUE(rig.download(make_manifest(1, server.url(), kSite)));
  rig.set_content_state({"v1", "", "", false, {}});  // as an activation leaves it

  Files next = kSite;
  next[1].second = "console.log('familiar, version two');";
  // Only the changed file exists under "/c2/". A request for one of the others would get a 404 and
  // fail the download.
  server.serve("/c2/js/app.js", next[1].second);
  // Drops the first download's events, so those counted below belong to the second.
  rig.host.clear_sent();
  EXPECT_EQ(text(rig.download(make_manifest(2, server.url("/c2/"), next))),
            R"({"ok":true,"contentVersion":2})");
  auto requests = server.requests();
  // Three requests from the first version plus one for the changed file.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests.back(), "/c2/js/app.js");
  auto events = rig.progress();
  ASSERT_EQ(events.size(), 1u);
  // The total is the size of what is fetched, not of the whole version.
  EXPECT_EQ(events[0].payload["total"], next[1].second.size());
  for (const auto& [path, body] : next) EXPECT_EQ(slurp(rig.root() / "v2" / path), body) << path;
  EXPECT_EQ(slurp(rig.root() / "v1" / "js" / "app.js"), kSite[1].second) << "the old version is untouched";
  EXPECT_EQ(rig.content_state(), (Pointer{"v1", "", "v2", false, {}}));
}

TEST(ContentDownload, ASecondDownloadWhileOneRunsIsRefusedAtOnce) {
  ContentServer server;
  server.serve_all(kSite);
  Rig rig;
  const Manifest manifest = make_manifest(1, server.url(), kSite);
  server.hold();
  Result<json> first = fail("not finished");
  std::thread running([&] { first = rig.download(manifest); });
  server.await_request();  // the first download is now inside its first fetch

  // Has its own host and store, so the refusal shows that the limit of one download holds for the
  // process and not for each store.
  Rig other;
  auto second = other.download(make_manifest(1, server.url(), kSite));
  // The first download is released and joined before any ASSERT can leave the test; a thread still
  // joinable at that point would end the program.
  server.release();
  running.join();

  ASSERT_FALSE(second) << text(second);
  EXPECT_EQ(second.error(), "a content download is already running");
  EXPECT_EQ(text(first), R"({"ok":true,"contentVersion":1})");
  // All three requests belong to the first download, one for each file of the site.
  EXPECT_EQ(server.requests().size(), 3u) << "the refused call made no request";
  EXPECT_TRUE(other.cache().empty());
  // Once the first has finished, downloads are accepted again.
  EXPECT_EQ(text(other.download(manifest)), R"({"ok":true,"contentVersion":1})");
}

}  // namespace
}  // namespace wispkins::test
