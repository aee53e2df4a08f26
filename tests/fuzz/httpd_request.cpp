// The loopback HTTP server's request head and its file serving: a head that is accepted reads back the same
// once written out again, and no decoded path ever serves a file from outside the served directory, however
// it is escaped or whichever symbolic link it passes.
#include <fstream>
#include <iterator>

#include "fuzz_input.h"
#include "httpd/httpd.h"

namespace {

namespace fs = std::filesystem;
using wispkins::httpd::Request;

// The served directory twice: root as it is handed to serve_file, and real_root with symbolic
// links resolved, which is the form that canonical file paths can be compared with.
struct Site {
  fs::path root;
  fs::path real_root;
};

// An ofstream does not create missing directories, so they are made first. The temporary stream
// closes at the end of the statement, so the bytes are written before the next step.
void put(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

// Built on first use and shared by later inputs. secret.txt lies beside the served directory, and
// the two links inside it, leak.txt and up, lead back out to it.
const Site& site() {
  static const Site s = [] {
    const fs::path base = wispkins::fuzz::scratch_dir() / "httpd";
    put(base / "secret.txt", "outside");
    put(base / "site" / "index.html", "<p>home</p>");
    put(base / "site" / "a b.txt", "space");
    put(base / "site" / "sub" / "index.html", "<p>sub</p>");
    put(base / "site" / "sub" / "x.js", "1");
    // Where links cannot be created the error is dropped, and requests for them just name missing
    // files.
    std::error_code ignored;
    fs::create_symlink(base / "secret.txt", base / "site" / "leak.txt", ignored);
    fs::create_directory_symlink(base, base / "site" / "up", ignored);
    return Site{base / "site", fs::canonical(base / "site")};
  }();
  return s;
}

// Glues a method, a separator, a target and a version together, each picked on its own, so one
// head may combine several faults or none.
std::string head_from_parts(wispkins::fuzz::Input& in) {
  std::string out = in.pick<std::string>({"GET", "HEAD", "POST", "G T", "", "GET\x01", "get"});
  out += in.pick<std::string>({" ", "  ", "\t"});
  out += in.pick<std::string>({"/",
                               "/index.html",
                               "/a%20b.txt",
                               "/sub/",
                               "/sub/x.js",
                               "/%2e%2e/secret.txt",
                               "/leak.txt",
                               "/up/secret.txt",
                               "/sub/../index.html",
                               "/%00",
                               "/%zz",
                               "/%2F..%2Fx",
                               "/v1/manifest?channel=a&content=1&shell=0.2.0",
                               "/?a=%",
                               "*",
                               "http://x/",
                               "/a?b=c+d&e",
                               "/\x7f",
                               "/sub//x.js",
                               "/./index.html",
                               "/%5c..%5csecret.txt"});
  out += in.pick<std::string>(
      {" HTTP/1.1", " HTTP/1.0", " HTTP/2.0", " HTTP/1.10", "", " http/1.1", " HTTP/1.1 x"});
  // Up to three header lines. The line break goes before each one, so the head ends without a
  // trailing one, as in write_head.
  for (size_t i = 0, n = in.below(4); i < n; ++i) {
    out += "\r\n";
    out += in.pick<std::string>({"Host: 127.0.0.1", "Content-Length: 5", "Connection: close", " folded",
                                 "X-Empty:", "Bad Name: x", "X: a\x01", ": v", "Transfer-Encoding: chunked",
                                 "CONNECTION: Keep-Alive, close", "x-tab:\tv\t"});
  }
  if (in.below(6) == 0) out += in.bytes(6);
  return out;
}

// Writes only the target, not the path and query, so reading the result back has to derive those
// two again.
std::string write_head(const Request& r) {
  std::string out = r.method + " " + r.target + " " + r.version;
  for (const auto& [name, value] : r.headers) out += "\r\n" + name + ": " + value;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  wispkins::fuzz::Input in(data, size);
  const std::string head = in.flag() ? head_from_parts(in) : in.rest();

  Request request;
  // parse_head returns an error when it refuses the head, so a true value here means failure.
  if (auto error = wispkins::httpd::parse_head(head, request)) {
    FUZZ_CHECK(error->status >= 400 && error->status <= 599 && !error->text.empty());
    return 0;
  }
  FUZZ_CHECK(request.version == "HTTP/1.0" || request.version == "HTTP/1.1");
  FUZZ_CHECK(request.target.starts_with("/"));
  for (const auto& [name, value] : request.headers) {
    FUZZ_CHECK(!name.empty());
    // Names must come out without capitals, so "CONNECTION" has to be stored as "connection".
    for (char c : name) FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
  }

  // Written out again, the head reads back as the same request.
  Request again;
  FUZZ_CHECK(!wispkins::httpd::parse_head(write_head(request), again));
  FUZZ_CHECK(again.method == request.method && again.target == request.target && again.path == request.path &&
             again.query == request.query && again.headers == request.headers);

  const Site& s = site();
  const auto response = wispkins::httpd::serve_file(s.root, request.path);
  FUZZ_CHECK(response.status == 200 || response.status == 403 || response.status == 404);
  if (response.status == 200) {
    // "outside" is the content of secret.txt and of no file in the site, so this body would mean a
    // link or an escaped path had led out.
    FUZZ_CHECK(response.body != "outside");
    // Leading slashes must go, because joining a path with an absolute one drops the left side:
    // root / "/x" would be "/x".
    std::string relative = request.path;
    while (relative.starts_with("/")) relative.erase(0, 1);
    std::error_code error;
    fs::path file = fs::canonical(s.root / relative, error);
    FUZZ_CHECK(!error);
    // A directory is answered with its index, so "/sub/" is compared with sub/index.html.
    if (fs::is_directory(file)) file /= "index.html";
    // The added slash keeps a sibling whose name merely begins with "site" from matching.
    FUZZ_CHECK(file.native().starts_with(s.real_root.native() + "/"));
    std::ifstream stream(file, std::ios::binary);
    FUZZ_CHECK(std::string((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>()) ==
               response.body);
  }
  return 0;
}
