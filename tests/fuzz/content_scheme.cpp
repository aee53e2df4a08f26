// The content scheme's request path: ".." segments are refused before anything else, nothing outside the
// active version directory is ever served, and the per-request lookup through the state file answers exactly
// what the answer for a known directory does.
#include <fstream>
#include <iterator>

#include "core/content/scheme.h"
#include "core/content/store.h"
#include "fuzz_input.h"
#include "support/fake_host.h"

namespace {

namespace fs = std::filesystem;

// The same tree as seen by the two lookups: serve_content starts from the host's data directory,
// content_response from the version directory beneath it, so both fields must belong to one store.
struct Store {
  fs::path data;
  fs::path version;
};

// The stream does not create missing directories, so the parents come first. It is a temporary, so
// the file is flushed and closed before the function returns.
void put(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

// A store with v1 active: a few files, a directory, a name with a space, and a file beside the version.
const Store& store() {
  // Built on the first call and then shared by every input in the process, so an input must leave
  // the tree as it found it.
  static const Store s = [] {
    Store out{wispkins::fuzz::scratch_dir() / "data", {}};
    const fs::path root = out.data / "content";
    out.version = root / "v1";
    put(out.version / "index.html", "<!doctype html>");
    put(out.version / "a" / "b.js", "export {}");
    put(out.version / "a b.css", "a{}");
    put(out.version / "..." / "x", "three dots");
    fs::create_directories(out.version / "empty");
    put(root / "secret.txt", "outside the version");
    // serve_content gets only the data directory, so this pointer is what leads it to v1.
    if (!wispkins::write_pointer(root, wispkins::Pointer{.active = "v1"})) std::abort();
    return out;
  }();
  return s;
}

std::string path_from_parts(wispkins::fuzz::Input& in) {
  std::string out = in.pick<std::string>({"/", "", "//", "///"});
  for (size_t i = 0, n = in.below(5); i < n; ++i) {
    out += i ? in.pick<std::string>({"/", "//"}) : "";
    // The explicit length keeps the NUL byte; a plain literal would end at "a".
    out += in.pick<std::string>({"index.html", "a", "b.js", "a b.css", "a%20b.css", "..", ".", "", "%2e%2e",
                                 "...", "..a", "empty", "secret.txt", "x", std::string("a\0b", 3), "\xc3\xa9",
                                 "\\.."});
  }
  if (in.flag()) out += in.pick<std::string>({"?x=1", "#f", "?/../secret.txt", "#..", "?"});
  return out;
}

// Compares whole segments without decoding: "a/../x" matches, while "...", "..a" and "%2e%2e" do
// not.
bool has_dotdot_segment(const std::string& relative) {
  size_t start = 0;
  for (;;) {
    const size_t slash = relative.find('/', start);
    if (relative.substr(start, slash == std::string::npos ? slash : slash - start) == "..") return true;
    if (slash == std::string::npos) return false;
    start = slash + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  wispkins::fuzz::Input in(data, size);
  const std::string path = in.flag() ? path_from_parts(in) : in.rest();
  const Store& s = store();

  const auto direct = wispkins::content_response(s.version, path);
  wispkins::test::FakeHost host;
  host.data_directory = s.data;
  const auto served = wispkins::serve_content(host, path);
  FUZZ_CHECK(served.status == direct.status && served.body == direct.body &&
             served.headers == direct.headers);
  // With no active version a ".." path must still give 403, not 503, which shows that the refusal
  // comes first.
  const auto none = wispkins::content_response(std::nullopt, path);

  // Works out the expected file name separately from the code under test: "//a/b.js?x=1" becomes
  // "a/b.js", and "///" becomes "index.html". Dots after "?" or "#" do not count as segments.
  std::string relative = path.substr(0, path.find_first_of("?#"));
  relative.erase(0, relative.find_first_not_of('/') == std::string::npos ? relative.size()
                                                                         : relative.find_first_not_of('/'));
  if (relative.empty()) relative = "index.html";

  if (has_dotdot_segment(relative)) {
    FUZZ_CHECK(direct.status == 403 && direct.body == "forbidden" && none.status == 403);
    return 0;
  }
  FUZZ_CHECK(none.status == 503 && none.body == "no content");
  if (direct.status == 200) {
    FUZZ_CHECK(relative.find('\0') == std::string::npos);
    // Normalising drops "." and doubled slashes by text alone. The slash added to the prefix below
    // keeps a sibling such as "v10" from passing as "v1".
    const fs::path file = (s.version / relative).lexically_normal();
    FUZZ_CHECK(file.native().starts_with(s.version.native() + "/"));
    std::ifstream stream(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    FUZZ_CHECK(bytes == direct.body);
  } else {
    // Directories such as "empty" must end here too, like missing names.
    FUZZ_CHECK(direct.status == 404 && direct.body == "not found");
  }
  return 0;
}
