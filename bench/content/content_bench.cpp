// Figures for the content system: what an update costs, download throughput against the curl command, and the
// content scheme against a plain file read. Prints figures; asserts nothing.
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/content/download.h"
#include "core/content/manifest.h"
#include "core/content/scheme.h"
#include "core/content/store.h"
#include "httpd/httpd.h"
#include "support/fake_host.h"
#include "support/test_signer.h"

namespace fs = std::filesystem;
using namespace wispkins;
using Clock = std::chrono::steady_clock;

namespace {

// Signs each version as a publisher would.
struct Publisher {
  // One signer serves all versions, so the key that key_hex gives out matches the signature on
  // each manifest made here.
  TestSigner signer;
  std::string key_hex() const { return signer.public_hex(); }
  // Entries follow the map's path order, and each digest and length is taken from the body itself,
  // so the manifest agrees with what the server hands out for the same map. Signing comes last,
  // once version, address and file list are in place.
  Manifest manifest(uint64_t version, const std::string& base,
                    const std::map<std::string, std::string>& files) {
    Manifest m;
    m.content_version = version;
    m.base_url = base;
    for (const auto& [path, body] : files) m.files.push_back({path, sha256_hex(body), body.size()});
    signer.sign(m);
    return m;
  }
};

// Bodies by request path, served from memory; counts requests.
class MemoryServer {
 public:
  // The handler captures this object's address, so the object must stay where it was built. The
  // lock keeps lookups apart from serve and requests calls on other threads.
  MemoryServer() {
    auto started = httpd::Server::start([this](const httpd::Request& request) {
      std::lock_guard lock(mutex_);
      // Counted before the lookup, so a request answered with 404 counts too.
      ++requests_;
      auto it = bodies_.find(request.path);
      if (it == bodies_.end()) return httpd::Response::text(404, "missing\n");
      return httpd::Response{200, {{"Content-Type", "application/octet-stream"}}, it->second};
    });
    if (!started) {
      std::fprintf(stderr, "server: %s\n", started.error().c_str());
      std::exit(1);
    }
    server_ = std::move(*started);
  }
  // Adds to what is already served: bodies under earlier prefixes stay available, and a path given
  // again takes the new body.
  void serve(const std::string& prefix, const std::map<std::string, std::string>& files) {
    std::lock_guard lock(mutex_);
    for (const auto& [path, body] : files) bodies_[prefix + path] = body;
  }
  int requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::string url(const std::string& prefix) const { return server_->base_url() + prefix; }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> bodies_;
  int requests_ = 0;
  // Declared last, so it is destroyed first, while the mutex, the bodies and the counter its
  // handler uses still exist.
  std::unique_ptr<httpd::Server> server_;
};

// Each byte is the low eight bits of one generator draw, so a fixed seed gives the same bodies in
// every run, and later calls continue the sequence.
std::string random_bytes(std::mt19937_64& rng, std::size_t size) {
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(rng());
  return out;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Works on a copy, so the caller's order survives the sort. The list must not be empty; nine
// values give index 4, the middle one, and an even count gives the upper of the two middle values.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Removes whatever the directory held before, so each store starts empty.
struct Store {
  explicit Store(const fs::path& dir) {
    fs::remove_all(dir);
    host.data_directory = dir;
  }
  fs::path root() const { return *host.data_directory / "content"; }
  test::FakeHost host;
};

// Downloads a first version into an empty store, makes it current, changes one body and downloads
// a second version, counting the requests that reach the server each time. The manifests are
// passed in directly, not fetched from the server.
void update_cost(const fs::path& work, Publisher& publisher, MemoryServer& server) {
  std::mt19937_64 rng(1);
  std::map<std::string, std::string> files;
  for (int i = 0; i < 200; ++i) {
    // Lengths grow by 16 bytes per file, from 2048 for file 0 to 5232 for file 199.
    files["assets/file-" + std::to_string(i) + ".bin"] =
        random_bytes(rng, 2048 + static_cast<std::size_t>(i) * 16);
  }
  server.serve("/u1/", files);
  Store store(work / "update");
  // The server's counter is never reset, so each download is measured as a difference.
  int before = server.requests();
  auto first =
      download_content(store.host, publisher.key_hex(), publisher.manifest(1, server.url("/u1/"), files));
  int first_requests = server.requests() - before;
  (void)write_pointer(store.root(), Pointer{"v1", "", "", false, {}});

  // The old body had 2048 + 117 * 16 = 3920 bytes, so length and digest both change here, while
  // the other 199 entries keep theirs.
  files["assets/file-117.bin"] = random_bytes(rng, 3000);
  // All 200 bodies are offered under the new prefix, so the count shows what the client chose to
  // fetch, not what was available.
  server.serve("/u2/", files);
  before = server.requests();
  auto second =
      download_content(store.host, publisher.key_hex(), publisher.manifest(2, server.url("/u2/"), files));
  int second_requests = server.requests() - before;
  std::printf("(a) update of a 200-file version changing one file\n");
  std::printf("    first version:  %s, %d requests\n", first ? "staged" : first.error().c_str(),
              first_requests);
  std::printf("    second version: %s, %d request(s)   [target: 1]\n",
              second ? "staged" : second.error().c_str(), second_requests);
}

void throughput(const fs::path& work, Publisher& publisher, MemoryServer& server) {
  constexpr int kFiles = 48;
  constexpr std::size_t kSize = 1 << 20;
  std::mt19937_64 rng(2);
  std::map<std::string, std::string> files;
  for (int i = 0; i < kFiles; ++i) files["big/" + std::to_string(i) + ".bin"] = random_bytes(rng, kSize);
  server.serve("/t/", files);
  // Built once outside the timed runs, so hashing the bodies for the manifest is not charged to
  // the download.
  const Manifest manifest = publisher.manifest(1, server.url("/t/"), files);

  // The curl command fetches the same URLs one after another over one connection, in one process: once into
  // files, the work comparable to ours, which stores every body; and once into /dev/null, the bare transfer.
  const fs::path curl_dir = work / "curl-out";
  // Writes a config file that lists every URL with its output, and returns the command that reads
  // it. The stream closes when the lambda returns, so the file is complete before the command
  // runs.
  auto curl_command = [&](const std::string& name, bool into_files) {
    const fs::path config = work / name;
    std::ofstream out(config);
    // With "fail", an HTTP error counts as a failed transfer instead of its error page being saved
    // as a body.
    out << "silent\nfail\n";
    int i = 0;
    for (const auto& [path, body] : files) {
      // Outputs get plain numbers as names, because the request paths contain a directory that
      // does not exist under curl_dir.
      const std::string output = into_files ? (curl_dir / std::to_string(i++)).string() : "/dev/null";
      out << "url = \"" << server.url("/t/") << path << "\"\noutput = \"" << output << "\"\n";
    }
    return "curl -K '" + config.string() + "'";
  };
  const std::string to_files = curl_command("curl-files.cfg", true);
  const std::string to_null = curl_command("curl-null.cfg", false);

  // Starts from an empty store each time, so no body from an earlier round can be reused. Setting
  // up the store happens before the clock starts.
  auto run_ours = [&]() -> std::optional<double> {
    Store store(work / "throughput");
    (void)content_root(store.host);
    auto start = Clock::now();
    auto result = download_content(store.host, publisher.key_hex(), manifest);
    const double took = seconds_since(start);
    if (!result) {
      std::printf("download failed: %s\n", result.error().c_str());
      return std::nullopt;
    }
    return took;
  };
  auto run_curl = [&](const std::string& command) -> std::optional<double> {
    fs::remove_all(curl_dir);
    fs::create_directories(curl_dir);
    auto start = Clock::now();
    // The time includes starting a shell and the curl process, a cost our own side does not have.
    const int status = std::system(command.c_str());
    const double took = seconds_since(start);
    if (status != 0) {
      std::printf("curl command failed (%d)\n", status);
      return std::nullopt;
    }
    return took;
  };

  // Round 0 only warms up (server buffers, page cache, the curl binary); the order turns every round so that
  // write-back of one side's files does not always fall on the same other side.
  std::vector<double> ours, theirs, bare;
  constexpr int kRounds = 9;
  for (int round = 0; round <= kRounds; ++round) {
    for (int step = 0; step < 3; ++step) {
      // Round 1 runs 1, 2, 0, round 2 runs 2, 0, 1 and round 3 runs 0, 1, 2, so over nine counted
      // rounds each contender takes each position three times.
      const int which = (round + step) % 3;
      std::optional<double> took = which == 0 ? run_ours() : run_curl(which == 1 ? to_files : to_null);
      // One failed run gives up the whole part without figures; main still removes the files left
      // under the work directory.
      if (!took) return;
      if (round == 0) continue;
      (which == 0 ? ours : which == 1 ? theirs : bare).push_back(*took);
    }
  }
  fs::remove_all(curl_dir);
  const double megabytes = kFiles * static_cast<double>(kSize) / (1 << 20);
  // A rate from the median time: 48 MiB in 0.1 s would be 480 MiB/s.
  const double ours_rate = megabytes / median(ours);
  const double curl_rate = megabytes / median(theirs);
  const double bare_rate = megabytes / median(bare);
  std::printf("(b) download of %d files of 1 MiB from a loopback server (median of %d rounds)\n", kFiles,
              kRounds);
  std::printf("    download_content (fetch, digest, cache, assemble): %8.1f MiB/s\n", ours_rate);
  std::printf("    curl command (fetch into files):                    %8.1f MiB/s\n", curl_rate);
  std::printf("    ratio: %.2fx curl   [target: >= 0.9x]\n", ours_rate / curl_rate);
  std::printf("    curl command into /dev/null, for reference:         %8.1f MiB/s (ours %.2fx of it)\n",
              bare_rate, ours_rate / bare_rate);

  // The digest check is work the curl command does not do; this shows what it costs on its own.
  std::vector<double> digest_times;
  // Adding up and printing the digest lengths puts the results to use; three rounds of 48 digests
  // with 64 digits each make 9216.
  std::size_t digest_chars = 0;
  for (int round = 0; round < 3; ++round) {
    auto start = Clock::now();
    for (const auto& [path, body] : files) digest_chars += sha256_hex(body).size();
    digest_times.push_back(seconds_since(start));
  }
  std::printf("    sha256_hex alone over the same bodies: %.3f s against %.3f s (%.1f MiB/s, %zu digits)\n",
              median(digest_times), median(ours), megabytes / median(digest_times), digest_chars);
}

// Compares serving a file through the scheme with reading it directly and with the bare system
// calls, all on the same 64 KiB file.
void scheme_cost(const fs::path& work) {
  Store store(work / "scheme");
  (void)content_root(store.host);
  std::mt19937_64 rng(3);
  const std::string body = random_bytes(rng, 64 * 1024);
  // The file lies in the directory of version v1, which the pointer written below makes current.
  const fs::path file = store.root() / "v1" / "big.bin";
  fs::create_directories(file.parent_path());
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before anything reads it.
  std::ofstream(file, std::ios::binary) << body;
  (void)write_pointer(store.root(), Pointer{"v1", "", "", false, {}});

  // Collects byte counts from all three contenders, so that each result is used.
  std::size_t sink = 0;
  // Opens the file anew and fills a fresh buffer on every call, so the baseline includes the open,
  // the allocation and the close.
  auto raw_read = [&] {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    std::string out(body.size(), '\0');
    ssize_t n = ::read(fd, out.data(), out.size());
    ::close(fd);
    sink += static_cast<std::size_t>(n);
  };
  auto scheme = [&] {
    SchemeResponse response = serve_content(store.host, "/big.bin");
    sink += response.body.size();
  };
  // The system calls every request needs whatever code surrounds them: the directory-creation call for
  // "cache", the read of "current.json" and the read of the file. No implementation gets below this.
  const std::string cache_dir = (store.root() / "cache").string();
  // Both paths are built once out here, so the timed calls do not pay for joining them.
  const std::string state_file = (store.root() / "current.json").string();
  auto required_calls = [&] {
    (void)::mkdir(cache_dir.c_str(), 0777);
    char state[512];
    int fd = ::open(state_file.c_str(), O_RDONLY | O_CLOEXEC);
    sink += static_cast<std::size_t>(::read(fd, state, sizeof state));
    ::close(fd);
    raw_read();
  };

  // Each round times the three back to back, so a change in the machine's load hits all of them alike; the
  // ratios are the medians of the rounds' ratios. A first, uncounted round warms the page cache.
  constexpr int kRounds = 9;
  constexpr int kCalls = 2000;
  // Averages over one batch: 2000 calls in 0.1 s come to 50 us each, far above the cost of reading
  // the clock twice.
  auto per_call = [&](auto&& call) {
    auto start = Clock::now();
    for (int i = 0; i < kCalls; ++i) call();
    return seconds_since(start) / kCalls;
  };
  std::vector<double> raw_times, scheme_times, floor_times, scheme_ratios, floor_ratios;
  for (int round = 0; round <= kRounds; ++round) {
    const double raw = per_call(raw_read);
    const double served = per_call(scheme);
    const double floor = per_call(required_calls);
    if (round == 0) continue;
    raw_times.push_back(raw);
    scheme_times.push_back(served);
    floor_times.push_back(floor);
    // Dividing within the round cancels shared load: 30 us over 20 us and 60 us over 40 us both
    // give 1.5. The printed ratio may therefore differ slightly from the quotient of the two
    // printed medians.
    scheme_ratios.push_back(served / raw);
    floor_ratios.push_back(floor / raw);
  }
  std::printf("(c) one 64 KiB file (median of %d rounds of %d)\n", kRounds, kCalls);
  std::printf("    serve_content: %7.2f us per request\n", median(scheme_times) * 1e6);
  std::printf("    raw file read: %7.2f us per read\n", median(raw_times) * 1e6);
  // The byte total also covers the warm-up round and the reads of current.json.
  std::printf("    ratio: %.2fx   [target: <= 1.5x]   (%zu bytes moved)\n", median(scheme_ratios), sink);
  std::printf(
      "    the required system calls alone (mkdir of cache, read of current.json, read of the file): "
      "%.2f us, %.2fx\n",
      median(floor_times) * 1e6, median(floor_ratios));
}

}  // namespace

// With arguments, only the named parts run ("a", "b", "c"), e.g. for a profiler.
int main(int argc, char** argv) {
  // Must come before the signer and the digests are used. A repeated call returns 1, so a negative
  // value alone means failure.
  if (sodium_init() < 0) return 1;
  // Without arguments every part runs; a name that matches no part selects nothing and is not
  // reported.
  auto wanted = [&](std::string_view part) {
    if (argc < 2) return true;
    for (int i = 1; i < argc; ++i) {
      if (part == argv[i]) return true;
    }
    return false;
  };
  // The process id in the name keeps simultaneous runs out of each other's files.
  const fs::path work = fs::temp_directory_path() / ("content-bench-" + std::to_string(::getpid()));
  fs::create_directories(work);
  Publisher publisher;
  if (wanted("a") || wanted("b")) {
    // Lives in this block alone, so the server is gone before part c is timed.
    MemoryServer server;
    if (wanted("a")) update_cost(work, publisher, server);
    if (wanted("b")) throughput(work, publisher, server);
  }
  if (wanted("c")) scheme_cost(work);
  fs::remove_all(work);
  return 0;
}
