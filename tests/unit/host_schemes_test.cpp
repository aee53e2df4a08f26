// What the web views' schemes answer on every host, and the one spelling of their names.
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "core/bridge/protocol.h"
#include "core/config.h"
#include "host/common/scheme_responses.h"
#include "host/common/schemes.h"

namespace wispkins {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Wrapping the two scheme names in string_view compares them by their characters; two bare char
// pointers would be compared by address. The literals are repeated here on purpose, so a changed
// constant fails this test instead of moving both sides of the comparison together.
TEST(Schemes, TheAddressesAreMadeOfTheOneSpelling) {
  EXPECT_EQ(std::string_view(schemes::kContent), "wfcontent");
  EXPECT_EQ(std::string_view(schemes::kBuiltin), "wispkins-app");
  EXPECT_EQ(schemes::kContentOrigin, "wfcontent://localhost");
  EXPECT_EQ(schemes::kBuiltinOrigin, "wispkins-app://localhost");
  EXPECT_EQ(config::kContentIndexUrl, "wfcontent://localhost/index.html");
  EXPECT_EQ(schemes::builtin_url("index.html"), "wispkins-app://localhost/index.html");
  // The core's bridge serves the same two origins the hosts answer.
  EXPECT_EQ(shell_origins(schemes::builtin_url("index.html")),
            (std::vector<std::string>{"wfcontent://localhost", "wispkins-app://localhost"}));
}

TEST(Schemes, TheBuiltInPageIsServedByPathOnItsOwnOriginOnly) {
  const std::map<std::string, std::string> assets = {
      {"/index.html", "<p>page</p>"}, {"/", "root"}, {"/data", "d"}};
  // Records the paths the lookup is asked for, in order, so the check after the loop can tell a
  // URL refused before the lookup from one whose path was not found.
  std::vector<std::string> asked;
  // An absent path gives nullopt and not an empty string, which would pass for an empty asset.
  const AssetLookup lookup = [&](const std::string& path) -> std::optional<std::string> {
    asked.push_back(path);
    const auto it = assets.find(path);
    return it == assets.end() ? std::nullopt : std::optional(it->second);
  };
  struct Case {
    const char* url;
    int status;
    const char* type;
    const char* body;
  };
  // The query and the fragment are cut off before the lookup, so /index.html?retry=1#top asks for
  // /index.html. A URL that ends right after the origin asks for "/". The content type follows the
  // path, not the body: /data and "/" have no extension and come back as application/octet-stream.
  // The last five rows differ from the origin in port, host or scheme, or are empty, and must fail
  // without a lookup.
  const Case cases[] = {
      {"wispkins-app://localhost/index.html", 200, "text/html", "<p>page</p>"},
      {"wispkins-app://localhost/index.html?retry=1#top", 200, "text/html", "<p>page</p>"},
      {"wispkins-app://localhost/data", 200, "application/octet-stream", "d"},
      {"wispkins-app://localhost", 200, "application/octet-stream", "root"},
      {"wispkins-app://localhost/", 200, "application/octet-stream", "root"},
      {"wispkins-app://localhost?x", 200, "application/octet-stream", "root"},
      {"wispkins-app://localhost/missing.html", 404, "text/plain", "not found"},
      {"wispkins-app://localhost/index.html/", 404, "text/plain", "not found"},
      // Another origin is not the built-in page's, whatever its path.
      {"wispkins-app://localhost:8080/index.html", 404, "text/plain", "not found"},
      {"wispkins-app://localhost.example/index.html", 404, "text/plain", "not found"},
      {"wispkins-app://other/index.html", 404, "text/plain", "not found"},
      {"wfcontent://localhost/index.html", 404, "text/plain", "not found"},
      {"", 404, "text/plain", "not found"},
  };
  for (const auto& c : cases) {
    const SchemeResponse r = serve_builtin_request(c.url, lookup);
    EXPECT_EQ(r.status, c.status) << c.url;
    // The whole header list is compared, so an additional header fails the test as a wrong type
    // does.
    EXPECT_EQ(r.headers, (Headers{{"Content-Type", c.type}})) << c.url;
    EXPECT_EQ(r.body, c.body) << c.url;
  }
  // Only paths of the built-in origin were looked up.
  EXPECT_EQ(asked, (std::vector<std::string>{"/index.html", "/index.html", "/data", "/", "/", "/",
                                             "/missing.html", "/index.html/"}));
  // With no lookup at all, a URL that was served above gets a 404 and no exception.
  EXPECT_EQ(serve_builtin_request("wispkins-app://localhost/index.html", nullptr).status, 404);
}

TEST(Schemes, TheContentSchemeAnswersWithTheShellsHandlerAndAnExceptionIsA500) {
  // Status 206 and the second header are unlike what the scheme code answers by itself in this
  // test, so a handler's answer that was rebuilt or trimmed on the way would show.
  const SchemeResponse given{206, {{"Content-Type", "text/css"}, {"X-Extra", "1"}}, "body"};
  std::string seen;
  const SchemeResponse answered = serve_content_request(
      [&](const std::string& url) {
        seen = url;
        return given;
      },
      "wfcontent://localhost/a.css?v=2");
  // The handler gets the full URL with its query, unlike the built-in lookup, which gets a bare
  // path.
  EXPECT_EQ(seen, "wfcontent://localhost/a.css?v=2");
  EXPECT_EQ(answered.status, 206);
  EXPECT_EQ(answered.headers, given.headers);
  EXPECT_EQ(answered.body, "body");

  // A std::exception becomes a plain-text 500 whose body is its what() text.
  const SchemeResponse thrown = serve_content_request(
      [](const std::string&) -> SchemeResponse { throw std::runtime_error("disk gone"); },
      "wfcontent://localhost/");
  EXPECT_EQ(thrown.status, 500);
  EXPECT_EQ(thrown.headers, (Headers{{"Content-Type", "text/plain"}}));
  EXPECT_EQ(thrown.body, "disk gone");
  // An int has no what(), so this passes only if the scheme code also catches what is not a
  // std::exception and puts a fixed text in its place.
  const SchemeResponse odd =
      serve_content_request([](const std::string&) -> SchemeResponse { throw 7; }, "wfcontent://localhost/");
  EXPECT_EQ(odd.status, 500);
  EXPECT_EQ(odd.body, "unknown error");

  // An empty handler is answered as not found, not as a server error.
  const SchemeResponse none = serve_content_request(nullptr, "wfcontent://localhost/");
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(none.body, "not found");
}

TEST(Schemes, ARangeRequestGetsItsSliceOfTheWholeAnswer) {
  // Ten bytes whose digits equal their offsets, so an expected body shows which positions were cut
  // out.
  const SchemeResponse whole{200, {{"Content-Type", "video/webm"}, {"Content-Length", "10"}}, "0123456789"};
  struct Case {
    const char* range;
    int status;
    const char* content_range;  // nullptr: none
    const char* body;
  };
  // Both ends of a range are inclusive: 0-1 is two bytes. A suffix range counts from the end, so
  // -3 starts at 10 - 3 = 7 and runs to 9. A well-formed range that starts past the end is a 416,
  // while one that cannot be read leaves the 200 untouched; the twenty-digit start does not fit in
  // 64 bits and counts as unreadable.
  const Case cases[] = {
      {"bytes=0-1", 206, "bytes 0-1/10", "01"},
      {"bytes=2-", 206, "bytes 2-9/10", "23456789"},
      {"bytes=-3", 206, "bytes 7-9/10", "789"},
      {"bytes=-30", 206, "bytes 0-9/10", "0123456789"},  // more than there is: all of it
      {"bytes=8-100", 206, "bytes 8-9/10", "89"},        // the end is clipped
      {"bytes=9-9", 206, "bytes 9-9/10", "9"},
      {"bytes=10-", 416, "bytes */10", ""},           // starts past the end
      {"", 200, nullptr, "0123456789"},               // no header
      {"bytes=0-1,4-5", 200, nullptr, "0123456789"},  // several ranges: the whole file is a valid answer
      {"items=0-1", 200, nullptr, "0123456789"},
      {"bytes=5-2", 200, nullptr, "0123456789"},  // malformed: ignored
      {"bytes=a-", 200, nullptr, "0123456789"},
      {"bytes=-0", 200, nullptr, "0123456789"},
      {"bytes=99999999999999999999-", 200, nullptr, "0123456789"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    const SchemeResponse got = slice_for_range(whole, c.range);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.body, c.body);
    std::optional<std::string> content_range;
    // Counted rather than noted as present, so a header that appears twice fails too.
    int lengths = 0;
    for (const auto& [name, value] : got.headers) {
      if (name == "Content-Range") content_range = value;
      if (name == "Content-Length") ++lengths;
    }
    // A null content_range in the table must be matched by the absence of the header, not by an
    // empty one.
    EXPECT_EQ(content_range, c.content_range ? std::optional<std::string>(c.content_range) : std::nullopt);
    // A slice must not carry the whole file's length.
    EXPECT_EQ(lengths, c.status == 200 ? 1 : 0);
    if (c.status == 206) {
      // The slice keeps the file's own type in first place; a player needs it for a part as much
      // as for the whole.
      EXPECT_EQ(got.headers.front(), (std::pair<std::string, std::string>{"Content-Type", "video/webm"}));
    }
  }
  // Only a whole answer is sliced: an error stays as it is.
  const SchemeResponse missing{404, {{"Content-Type", "text/plain"}}, "not found"};
  EXPECT_EQ(slice_for_range(missing, "bytes=0-1").body, "not found");
  // In an empty body even position 0 lies past the end, so the open range is a 416.
  EXPECT_EQ(slice_for_range(SchemeResponse{200, {}, ""}, "bytes=0-").status, 416);
}

}  // namespace
}  // namespace wispkins
