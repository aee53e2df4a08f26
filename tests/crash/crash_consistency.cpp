// Crash consistency of the content store. The parent serves signed versions over real HTTP on 127.0.0.1 and,
// 200 times with different seeds, starts this same program as a child that runs one content step against a
// store directory: a download, an activation, a first-launch seed or a start-up rollback. The child reports
// every rename it is about to make and has made; the parent kills it with SIGKILL either at a rename chosen
// by the seed (before it: the new file is written but not yet in place) or after a random delay. Then the
// parent checks the store: the state file reads (or is absent), every version it names holds every file of
// its manifest with the right digest, the next download is not blocked by leftovers, and the next start
// boots and serves the new version. At the end it prints how many distinct kill points each step reached.
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/json_readers.h"
#include "core/content/boot.h"
#include "core/content/download.h"
#include "core/content/manifest.h"
#include "core/content/scheme.h"
#include "core/content/store.h"
#include "httpd/httpd.h"
#include "support/fake_host.h"
#include "support/test_signer.h"

namespace fs = std::filesystem;
using namespace wispkins;

namespace {

// ---------------------------------------------------------------------------------------------------------
// Renames, reported to the parent through a pipe (child only)

int g_report_fd = -1;  // the pipe to the parent, or -1 in the parent
long g_stop_at = -1;   // the rename (0-based) before which the child waits to be killed, or -1
std::atomic<long> g_renames{0};

void report(const std::string& line) {
  std::string text = line + "\n";
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(g_report_fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// A rename's names without the store's directory and with digests folded, so kill points compare across runs.
std::string shape(const char* path) {
  std::string name = fs::path(path).filename().string();
  const std::string parent = fs::path(path).parent_path().filename().string();
  if (name.size() >= 64 && name.find_first_not_of("0123456789abcdef") >= 64)
    name = "<digest>" + name.substr(64);
  return parent == "cache" ? "cache/" + name : name;
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
  using Rename = int (*)(const char*, const char*);
  static const Rename real = reinterpret_cast<Rename>(::dlsym(RTLD_NEXT, "rename"));
  if (g_report_fd < 0) return real(from, to);
  const long index = g_renames++;
  const std::string what =
      "rename " + std::to_string(index + 1) + " (" + shape(from) + " -> " + shape(to) + ")";
  if (index == g_stop_at) {
    report("stop before " + what);
    for (;;) ::pause();  // the parent kills us here
  }
  const int result = real(from, to);
  report("after " + what);
  return result;
}

namespace {

// ---------------------------------------------------------------------------------------------------------
// Content: three signed versions

using Files = std::vector<std::pair<std::string, std::string>>;

// Version n: some files shared with other versions, some of its own, one of them large enough to take time.
Files files_of(uint64_t n) {
  Files files = {{"index.html", "<!doctype html><title>v" + std::to_string(n) + "</title>"},
                 {"js/app.js", "export const version = " + std::to_string(n) + ";"},
                 {"js/shared.js", "export const shared = true;"},
                 {"img/sprite.png", std::string(200000 + n * 1000, static_cast<char>('a' + n))},
                 {"css/site.css", "body{margin:0}"}};
  for (uint64_t i = 0; i < 3; ++i)
    files.push_back({"data/part" + std::to_string(i) + ".json", "[" + std::to_string(n * 10 + i) + "]"});
  return files;
}

Manifest manifest_of(uint64_t n, const std::string& base_url) {
  Manifest m;
  m.content_version = n;
  m.min_shell = "0.1.0";
  m.channel = "stable";
  m.base_url = base_url + "/v" + std::to_string(n) + "/";
  for (const auto& [path, body] : files_of(n)) m.files.push_back({path, sha256_hex(body), body.size()});
  test_signer().sign(m);
  return m;
}

// ---------------------------------------------------------------------------------------------------------
// The steps

enum class Step { Download, Apply, Seed, Rollback };
const char* step_name(Step s) {
  switch (s) {
    case Step::Download:
      return "download";
    case Step::Apply:
      return "apply";
    case Step::Seed:
      return "first-launch seed";
    case Step::Rollback:
      return "boot rollback";
  }
  return "?";
}

// The built-in version a first launch seeds from: version 1 as embedded assets.
void embed_version(test::FakeHost& host, const std::string& base_url) {
  const Manifest m = manifest_of(1, base_url);
  host.assets["manifest.json"] = manifest_text(m);
  for (const auto& [path, body] : files_of(1)) host.assets[path] = body;
}

// How many renames a step makes here, and about how long it takes, for choosing where to kill it.
struct StepShape {
  long renames;
  long micros;
};
StepShape shape_of(Step step) {
  switch (step) {
    case Step::Download:
      return {9, 60000};  // six new bodies, the highest version, staging, the state file
    case Step::Apply:
      return {2, 3000};  // the state file twice: activation, then confirmation
    case Step::Seed:
      return {11, 10000};  // eight bodies, seed-staging, the state file, the highest version
    case Step::Rollback:
      return {1, 1500};  // the state file
  }
  return {1, 1000};
}

int run_child(Step step, const fs::path& data, const std::string& base_url) {
  test::FakeHost host;
  host.data_directory = data;
  host.add_window("main");
  if (step == Step::Seed) embed_version(host, base_url);
  const Manifest next = manifest_of(2, base_url);
  report("ready");
  switch (step) {
    case Step::Download: {
      auto result = download_content(host, test_signer().public_hex(), next);
      return result && (*result)["ok"] == true ? 0 : 1;
    }
    case Step::Apply: {
      auto applied = apply_content(host);
      if (!applied || !*applied) return 1;
      return content_ok(host) ? 0 : 1;
    }
    case Step::Seed:
      settle_content(host);
      return 0;
    case Step::Rollback:
      settle_content(host);
      return 0;
  }
  return 1;
}

// ---------------------------------------------------------------------------------------------------------
// Checks (parent)

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Failure {
  std::string text;
};

void require(bool ok, const std::string& what) {
  if (!ok) throw Failure{what};
}

// Every file of the version's stored manifest is there with the right digest.
void check_version(const fs::path& root, const std::string& name) {
  const fs::path dir = root / name;
  require(fs::is_directory(dir), name + " is named by the state file but missing");
  auto value = parse_strict(read_all(dir / "manifest.json"));
  require(value.has_value(), name + "/manifest.json does not read");
  auto manifest = read_manifest(*value);
  require(manifest.has_value(), name + "/manifest.json is not a manifest");
  for (const FileEntry& f : manifest->files) {
    require(fs::is_regular_file(dir / f.path), name + "/" + f.path + " is missing");
    require(sha256_hex(read_all(dir / f.path)) == f.sha256, name + "/" + f.path + " has the wrong digest");
  }
}

void check_state(const fs::path& root) {
  if (fs::exists(root / "current.json")) {
    const std::string text = read_all(root / "current.json");
    require(parse_strict(text).has_value(), "current.json does not parse: " + text);
    require(read_pointer_simple(text).has_value(), "current.json is not in the written form: " + text);
  }
  const Pointer state = read_pointer(root);
  for (const std::string* name : {&state.active, &state.previous, &state.staged}) {
    if (!name->empty()) check_version(root, *name);
  }
}

// The store as the kill left it, then after the next start, and then the next update from start to finish.
void check_store(Step step, const fs::path& data, const std::string& base_url) {
  const fs::path root = data / "content";
  check_state(root);

  test::FakeHost host;
  host.data_directory = data;
  host.add_window("main");
  embed_version(host, base_url);  // the same program starts again, with the same built-in version
  settle_content(host);
  check_state(root);
  const Pointer started = read_pointer(root);
  require(!started.active.empty(), "no version is active after the next start");
  require(!started.pending_revert, "the next start left an activation unconfirmed");
  if (step == Step::Rollback) {
    require(started.active == "v1", "the rollback did not end on v1 but on " + started.active);
  }

  auto downloaded = download_content(host, test_signer().public_hex(), manifest_of(3, base_url));
  require(downloaded.has_value(),
          "the next download fails: " + (downloaded ? std::string() : downloaded.error()));
  require((*downloaded)["ok"] == true, "the next download is not taken: " + downloaded->dump());
  auto applied = apply_content(host);
  require(applied && *applied, "the next activation fails");
  require(content_ok(host).has_value(), "the next confirmation fails");
  settle_content(host);
  check_state(root);
  require(read_pointer(root).active == "v3", "v3 is not active after its confirmed activation");
  const auto page = serve_content(host, "/index.html");
  require(page.status == 200 && page.body == files_of(3)[0].second, "the next start does not serve v3");
}

// Prepares the store a step starts from.
void prepare(Step step, const fs::path& data, const std::string& base_url) {
  fs::remove_all(data);
  fs::create_directories(data);
  if (step == Step::Seed) return;  // a first launch: nothing at all
  test::FakeHost host;
  host.data_directory = data;
  host.add_window("main");
  embed_version(host, base_url);
  settle_content(host);  // v1 active, as after a first launch
  if (step == Step::Download) return;
  auto downloaded = download_content(host, test_signer().public_hex(), manifest_of(2, base_url));
  require(downloaded && (*downloaded)["ok"] == true, "preparing: download of v2 failed");
  if (step == Step::Apply) return;
  auto applied = apply_content(host);  // v2 active, v1 previous, not confirmed: the next start rolls back
  require(applied && *applied, "preparing: activation of v2 failed");
}

struct Outcome {
  std::string kill_point;
  bool finished = false;
};

// Runs one child and kills it; returns where it was.
Outcome run_and_kill(const std::string& self, Step step, const fs::path& data, const std::string& base_url,
                     std::mt19937& random) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) std::abort();
  // Half the runs stop right before one of the step's renames, the others at a random moment of the step.
  const StepShape shape = shape_of(step);
  const bool at_rename = random() % 2 == 0;
  const long stop_at = at_rename ? static_cast<long>(random() % shape.renames) : -1;
  const auto delay = std::chrono::microseconds(random() % shape.micros);

  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    const std::string fd = std::to_string(pipe_fds[1]);
    const std::string stop = std::to_string(stop_at);
    const std::string step_number = std::to_string(static_cast<int>(step));
    ::execl(self.c_str(), self.c_str(), "--child", step_number.c_str(), data.c_str(), base_url.c_str(),
            fd.c_str(), stop.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipe_fds[1]);

  Outcome outcome;
  std::string pending;
  std::string last = "start";
  std::optional<std::chrono::steady_clock::time_point> started;  // when the child began the step
  bool killed = false;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    const int timeout_ms = started && !at_rename ? 0 : 50;
    if (!at_rename && started && now - *started >= delay) {
      ::kill(child, SIGKILL);
      killed = true;
    }
    if (killed) break;
    pollfd p{pipe_fds[0], POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) > 0) {
      char buffer[4096];
      ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
      if (n <= 0) break;  // the child ended on its own
      pending.append(buffer, static_cast<size_t>(n));
      for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
        last = pending.substr(0, nl);
        if (last == "ready") started = std::chrono::steady_clock::now();
        if (last.starts_with("stop before")) {
          ::kill(child, SIGKILL);
          killed = true;
        }
      }
    }
  }
  // Whatever was reported before the kill took effect still counts.
  for (;;) {
    char buffer[4096];
    ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    pending.append(buffer, static_cast<size_t>(n));
  }
  for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1))
    last = pending.substr(0, nl);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  outcome.finished = WIFEXITED(status);
  if (outcome.finished) {
    outcome.kill_point = "finished (exit " + std::to_string(WEXITSTATUS(status)) + ")";
  } else {
    outcome.kill_point = (last == "start" || last == "ready") ? "before the first rename" : last;
  }
  return outcome;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--child") {
    if (argc != 7) return 2;
    g_report_fd = std::atoi(argv[5]);
    g_stop_at = std::atol(argv[6]);
    return run_child(static_cast<Step>(std::atoi(argv[2])), argv[3], argv[4]);
  }
  int runs = 200;
  if (argc == 3 && std::string(argv[1]) == "--runs") runs = std::atoi(argv[2]);
  ::signal(SIGPIPE, SIG_IGN);

  // The update service: every version's files, each answer a little slow so that kills land mid-download.
  std::map<std::string, std::string> bodies;
  for (uint64_t n = 1; n <= 3; ++n) {
    for (const auto& [path, body] : files_of(n)) bodies["/v" + std::to_string(n) + "/" + path] = body;
  }
  auto server = httpd::Server::start([&bodies](const httpd::Request& request) {
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    auto it = bodies.find(request.path);
    if (it == bodies.end()) return httpd::Response::text(404, "not found\n");
    return httpd::Response{200, {{"Content-Type", "application/octet-stream"}}, it->second};
  });
  if (!server) {
    std::cerr << "crash_consistency: cannot start the update service: " << server.error() << "\n";
    return 1;
  }
  const std::string base_url = (*server)->base_url();

  char pattern[] = "/tmp/wispkins-crash-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path data = fs::path(pattern) / "data";
  const std::string self = fs::read_symlink("/proc/self/exe").string();

  std::map<std::string, std::map<std::string, int>> points;  // step -> kill point -> runs
  int failures = 0;
  for (int seed = 0; seed < runs; ++seed) {
    std::mt19937 random(static_cast<unsigned>(seed) * 2654435761u + 17u);
    const Step step = static_cast<Step>(seed % 4);
    try {
      prepare(step, data, base_url);
      const Outcome outcome = run_and_kill(self, step, data, base_url, random);
      ++points[step_name(step)][outcome.kill_point];
      check_store(step, data, base_url);
    } catch (const Failure& f) {
      ++failures;
      std::cerr << "FAIL seed " << seed << " (" << step_name(step) << "): " << f.text << "\n";
    }
  }

  std::cout << "kill points reached per step (" << runs << " runs):\n";
  for (const auto& [step, by_point] : points) {
    int total = 0;
    for (const auto& [point, count] : by_point) total += count;
    std::cout << "  " << step << ": " << total << " runs, " << by_point.size() << " distinct points\n";
    for (const auto& [point, count] : by_point) std::cout << "    " << count << "x  " << point << "\n";
  }
  std::cout << (runs - failures) << "/" << runs << " runs left a consistent store\n";
  std::error_code ignored;
  fs::remove_all(pattern, ignored);
  return failures == 0 ? 0 : 1;
}
