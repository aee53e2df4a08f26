#include "core/links/signin.h"

#include <gtest/gtest.h>

namespace wispkins {
namespace {

TEST(CallbackUrl, TakesTheSecondPieceOfTheFirstLine) {
  // The fields are std::string because the last row holds a zero byte, where a plain C string
  // would end; hence its explicit lengths of 17 and 4. Some literals are split before a "b"
  // because a hex escape takes in every hex digit that follows it.
  const struct {
    std::string request;
    std::string target;
  } cases[] = {
      {"GET /callback?a=1&b=2 HTTP/1.1\r\nHost: x\r\n\r\n", "/callback?a=1&b=2"},
      {"GET /only-line HTTP/1.1", "/only-line"},
      {"GET", "/"},
      {"GET\r\n/not-this-line x\r\n", "/"},
      {"", "/"},
      {"\r\nGET /x HTTP/1.1\r\n", "/"},
      {"   \t ", "/"},
      // A target must not reach into the authority: without a leading "/" it gets one.
      {"GET http://other.example/cb?x=1 HTTP/1.1\r\n", "/http://other.example/cb?x=1"},
      {"GET @evil.example/cb HTTP/1.1\r\n", "/@evil.example/cb"},
      {"GET :1@evil.example/cb HTTP/1.1\r\n", "/:1@evil.example/cb"},
      {"GET .evil.example/cb HTTP/1.1\r\n", "/.evil.example/cb"},
      {"OPTIONS * HTTP/1.1\r\n", "/*"},
      {"GET  \t\v\f /cb%20x?y=%2F HTTP/1.1", "/cb%20x?y=%2F"},
      {"GET /a\r\n", "/a"},
      {"GET /a\n", "/a"},
      // Every Unicode White_Space character separates, not only ASCII ones.
      {"GET\xC2\x85/nel", "/nel"},
      {"GET\xC2\xA0/nbsp", "/nbsp"},
      {"GET\xE1\x9A\x80/ogham", "/ogham"},
      {"GET\xE2\x80\x80/enquad", "/enquad"},
      {"GET\xE2\x80\x8A/hair", "/hair"},
      {"GET\xE2\x80\xA8/ls", "/ls"},
      {"GET\xE2\x80\xA9/ps", "/ps"},
      {"GET\xE2\x80\xAF/nnbsp", "/nnbsp"},
      {"GET\xE2\x81\x9F/mmsp", "/mmsp"},
      {"GET\xE3\x80\x80/ideo", "/ideo"},
      {"GET /a\xE3\x80\x80HTTP/1.1", "/a"},
      // ...and nothing else does: zero-width space and the Mongolian vowel separator are not white space.
      {"GET /a\xE2\x80\x8B"
       "b",
       "/a\xE2\x80\x8B"
       "b"},
      {"GET /a\xE1\xA0\x8E"
       "b",
       "/a\xE1\xA0\x8E"
       "b"},
      {"GET /caf\xC3\xA9", "/caf\xC3\xA9"},
      // Each maximal ill-formed subpart becomes one U+FFFD.
      {"GET /a\xFF"
       "b",
       "/a\xEF\xBF\xBD"
       "b"},
      {"GET /a\xC3"
       "b",
       "/a\xEF\xBF\xBD"
       "b"},
      {"GET /a\xC0\xAF", "/a\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"GET /a\xE0\x80"
       "b",
       "/a\xEF\xBF\xBD\xEF\xBF\xBD"
       "b"},
      {"GET /a\xED\xA0\x80", "/a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"GET /a\xF0\x9F\x98", "/a\xEF\xBF\xBD"},
      {"GET /a\xF0\x9F\x98\x80", "/a\xF0\x9F\x98\x80"},
      {"GET /a\xF4\x90\x80\x80", "/a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"GET /a\xE2\x82 x", "/a\xEF\xBF\xBD"},
      {std::string("GET /a\0b HTTP/1.1", 17), std::string("/a\0b", 4)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(callback_url_from_request(c.request), "http://127.0.0.1:17385" + c.target) << c.request;
  }
}

// A missing mark never refuses; one that is present must say exactly "navigate" for the mode or
// "document" for the destination. Header names match in any case and blanks around the value are
// ignored, but "Navigate" or an empty value refuses. Sec-Fetch-Site and Sec-Fetch-User do not
// count.
TEST(TopLevelNavigation, OnlyTheBrowsersOwnMarksOfAnotherKindRefuseARequest) {
  const struct {
    std::string request;
    bool navigation;
  } cases[] = {
      // Without the marks (older browsers, command-line clients), as before.
      {"GET /cb?code=1 HTTP/1.1\r\nHost: 127.0.0.1:17385\r\n\r\n", true},
      {"GET /cb", true},
      {"", true},
      {"GET /cb HTTP/1.1\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: document\r\n\r\n", true},
      {"GET /cb HTTP/1.1\nsec-fetch-mode:navigate\nsec-fetch-dest:\tdocument \n\n", true},
      {"GET /cb HTTP/1.1\r\nSec-Fetch-Site: cross-site\r\nSec-Fetch-User: ?1\r\n\r\n", true},
      // Header-like text in the target or after the head is not a header.
      {"GET /cb?Sec-Fetch-Mode:cors HTTP/1.1\r\n\r\n", true},
      {"GET /cb HTTP/1.1\r\n\r\nSec-Fetch-Mode: cors\r\n", true},
      {"GET /cb HTTP/1.1\r\nX-Sec-Fetch-Mode: cors\r\nSec-Fetch-Modes: cors\r\n\r\n", true},
      {"GET /cb HTTP/1.1\r\nSec-Fetch-Mode: no-cors\r\nSec-Fetch-Dest: image\r\n\r\n", false},
      {"GET /cb HTTP/1.1\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: iframe\r\n\r\n", false},
      {"GET /cb HTTP/1.1\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: empty\r\n\r\n", false},
      {"GET /cb HTTP/1.1\r\nSec-Fetch-Mode: cors\r\n\r\n", false},
      {"GET /cb HTTP/1.1\r\nSEC-FETCH-DEST: script\r\n\r\n", false},
      {"GET /cb HTTP/1.1\r\nSec-Fetch-Mode: Navigate\r\n\r\n", false},
      {"GET /cb HTTP/1.1\r\nSec-Fetch-Mode:\r\n\r\n", false},
      // A second mark of another kind counts, whatever the first said.
      {"GET /cb HTTP/1.1\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-Mode: no-cors\r\n\r\n", false},
      // The last line of the one read, cut short, is still a line.
      {"GET /cb HTTP/1.1\r\nSec-Fetch-Dest: ima", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_top_level_navigation(c.request), c.navigation) << c.request;
  }
}

TEST(SigninRefusal, IsACompleteResponseOfItsOwnLength) {
  const std::string response = signin_refusal();
  const size_t split = response.find("\r\n\r\n");
  // Stops here if there is no blank line, since the sums below would make no sense with npos.
  ASSERT_NE(split, std::string::npos);
  EXPECT_TRUE(response.starts_with("HTTP/1.1 403 Forbidden\r\n"));
  // The four bytes taken off are the blank line's "\r\n\r\n". The length is worked out from the
  // response, so the refusal's wording can change without touching this test.
  EXPECT_NE(response.find("Content-Length: " + std::to_string(response.size() - split - 4) + "\r\n"),
            std::string::npos);
}

// Unlike the refusal, this page is pinned: a change to its size has to be made in both places that
// say 438.
TEST(SigninResponse, IsTheFixedPageWithItsByteLength) {
  const std::string response = signin_response();
  const size_t split = response.find("\r\n\r\n");
  ASSERT_NE(split, std::string::npos);
  const std::string head = response.substr(0, split + 4);
  const std::string body = response.substr(split + 4);
  EXPECT_EQ(head,
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 438\r\n"
            "Connection: close\r\n\r\n");
  EXPECT_EQ(body.size(), 438u);
  // The star is one character but three bytes in UTF-8, so a length counted in characters would be
  // too small and the browser would cut the page short.
  EXPECT_NE(body.find("<div style=\"font-size:40px\">\xE2\x9C\xA6</div>"), std::string::npos);
}

}  // namespace
}  // namespace wispkins
