/*
 * Checks how a request path becomes a response from a content version. content_response works on a
 * given version directory, or none, and settles status, type and body; serve_content finds that
 * directory through the store's pointer. The order of the steps matters: a forbidden path is
 * refused before the version is looked at, a missing version gives 503, and only then can a file
 * be missing.
 */
#include <gtest/gtest.h>

#include "content_temp_store.h"
#include "core/content/scheme.h"
#include "core/content/store.h"

namespace wispkins::test {
namespace {

namespace fs = std::filesystem;

using ContentScheme = TempStore;

using Headers = std::vector<std::pair<std::string, std::string>>;

// Error responses carry these same two headers, and the comparison is sensitive to their order.
Headers headers_for(const std::string& type) {
  return {{"Content-Type", type}, {"Access-Control-Allow-Origin", "*"}};
}

TEST_F(ContentScheme, ContentTypesByExactExtension) {
  // The type depends on what follows the last dot of the whole path, compared with case. For
  // "dir.js/file" that is "js/file", which matches nothing; with no dot the entire name counts, so
  // "html" is a page and README is not.
  const std::pair<const char*, const char*> rows[] = {
      {"page.html", "text/html"},
      {"a.js", "text/javascript"},
      {"a.mjs", "text/javascript"},
      {"a.css", "text/css"},
      {"a.json", "application/json"},
      {"a.wasm", "application/wasm"},
      {"a.png", "image/png"},
      {"a.jpg", "image/jpeg"},
      {"a.jpeg", "image/jpeg"},
      {"a.svg", "image/svg+xml"},
      {"a.woff", "font/woff"},
      {"a.woff2", "font/woff2"},
      {"models/hero.glb", "model/gltf-binary"},
      {"a.htm", "application/octet-stream"},
      {"a.gif", "application/octet-stream"},
      {"a.txt", "application/octet-stream"},
      {"README", "application/octet-stream"},
      {"photo.PNG", "application/octet-stream"},
      {"a.HTML", "application/octet-stream"},
      {"dir.js/file", "application/octet-stream"},
      {"html", "text/html"},
  };
  const fs::path version = data_ / "v1";
  for (const auto& [name, type] : rows) put(version / name, std::string("body of ") + name);
  for (const auto& [name, type] : rows) {
    SchemeResponse r = content_response(version, std::string("/") + name);
    EXPECT_EQ(r.status, 200) << name;
    EXPECT_EQ(r.headers, headers_for(type)) << name;
    EXPECT_EQ(r.body, std::string("body of ") + name);
  }
}

TEST_F(ContentScheme, PathsAreCutTrimmedAndCheckedInOrder) {
  const fs::path version = data_ / "v1";
  put(version / "index.html", "<html>home</html>");
  put(version / "assets" / "app.js", "app()");
  put(version / "a b.txt", "spaced");
  put(version / "..." / "x.css", "dots");
  put(version / "sub" / "keep", "");
  put(version / "empty.json", "");
  // Sits beside the version directory, so a path that escaped would have something to return.
  put(data_ / "secret.txt", "outside");

  struct Case {
    const char* path;
    int status;
    const char* type;
    std::string body;
  };
  // The query or fragment is cut off first, so "/index.html?../x" is served; slashes are then
  // trimmed, and an empty path means index.html. A segment equal to ".." is refused even where the
  // result would stay inside, as in "/a/../index.html". Nothing is percent-decoded: "%2e%2e" is an
  // ordinary missing name.
  const Case cases[] = {
      {"/", 200, "text/html", "<html>home</html>"},
      {"", 200, "text/html", "<html>home</html>"},
      {"///", 200, "text/html", "<html>home</html>"},
      {"/?x=1", 200, "text/html", "<html>home</html>"},
      {"/index.html?x=1", 200, "text/html", "<html>home</html>"},
      {"/index.html#top", 200, "text/html", "<html>home</html>"},
      {"/index.html?../x", 200, "text/html", "<html>home</html>"},
      {"//assets//app.js", 200, "text/javascript", "app()"},
      {"/./assets/app.js", 200, "text/javascript", "app()"},
      {"/a b.txt", 200, "application/octet-stream", "spaced"},
      {"/.../x.css", 200, "text/css", "dots"},
      {"/empty.json", 200, "application/json", ""},
      {"/a/../index.html", 403, "text/plain", "forbidden"},
      {"/../secret.txt", 403, "text/plain", "forbidden"},
      {"/sub/..", 403, "text/plain", "forbidden"},
      {"..", 403, "text/plain", "forbidden"},
      {"/a%20b.txt", 404, "text/plain", "not found"},
      {"/%2e%2e/secret.txt", 404, "text/plain", "not found"},
      {"/..a/x", 404, "text/plain", "not found"},
      {"/sub", 404, "text/plain", "not found"},
      {"/sub/", 404, "text/plain", "not found"},
      {"/missing.js", 404, "text/plain", "not found"},
      {"/index.html/", 404, "text/plain", "not found"},
  };
  for (const Case& c : cases) {
    SchemeResponse r = content_response(version, c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.headers, headers_for(c.type)) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
  }
  // The length, 11 + 1 + 4 = 16, keeps the embedded null character; a path cut there would have
  // found index.html.
  SchemeResponse nul = content_response(version, std::string("/index.html\0.png", 16));
  EXPECT_EQ(nul.status, 404);

  for (const char* path : {"/", "", "/index.html", "/missing"}) {
    SchemeResponse r = content_response(std::nullopt, path);
    EXPECT_EQ(r.status, 503) << path;
    EXPECT_EQ(r.headers, headers_for("text/plain"));
    EXPECT_EQ(r.body, "no content");
  }
  EXPECT_EQ(content_response(std::nullopt, "/a/../index.html").status, 403);
}

TEST_F(ContentScheme, ServesTheActiveVersionOfTheStore) {
  // A refused path is answered before the store is consulted, so nothing is created for it.
  EXPECT_EQ(serve_content(host_, "/a/../index.html").status, 403);
  EXPECT_FALSE(fs::exists(root()));

  EXPECT_EQ(serve_content(host_, "/").status, 503);
  host_.data_directory.reset();
  EXPECT_EQ(serve_content(host_, "/").status, 503);
  host_.data_directory = data_;

  put(root() / "v2" / "index.html", "two");
  put(root() / "v3" / "index.html", "three");
  // The staged v3 stays unserved until it becomes active; after that it is served even while
  // unconfirmed.
  ASSERT_TRUE(write_pointer(root(), Pointer{"v2", "", "v3", false, {}}).has_value());
  EXPECT_EQ(serve_content(host_, "/").body, "two");
  ASSERT_TRUE(write_pointer(root(), Pointer{"v3", "v2", "", true, {}}).has_value());
  EXPECT_EQ(serve_content(host_, "/index.html").body, "three");

  // With its directory gone the active version still counts as present: the answer is 404, not
  // 503, and v2 isn't used instead.
  fs::remove_all(root() / "v3");
  SchemeResponse gone = serve_content(host_, "/index.html");
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.body, "not found");
}

}  // namespace
}  // namespace wispkins::test
