/*
 * Checks how links are normalised, received and opened, with a FakeHost that records what was sent
 * and opened. A deep link arrives as the text of a JSON array: the installed handler normalises
 * the batch, keeps the wispkins: links, stores them in state.deep_link and sends the first to the
 * label as an auth-callback event. The listener has to be installed before the handler can be
 * called. The other direction, open_external, normalises one URL and hands it to the host if its
 * scheme is allowed.
 */
#include "core/links/links.h"

#include <gtest/gtest.h>

#include "support/fake_host.h"

namespace wispkins {
namespace {

using test::FakeHost;
using test::SentEvent;

// Expected texts are what a browser's URL parser serialises for the same input.
TEST(NormalizeUrl, SerialisesLikeABrowser) {
  // Web schemes and unknown ones follow different rules, which is why many inputs appear under
  // both. An http host is decoded, lower-cased and tried as an IPv4 number: 999999999 is
  // 0x3B9AC9FF, whose bytes are 59.154.201.255. A wispkins host is kept almost as written. A dot
  // segment counts even when escaped, so /./a/%2e%2E/b/. drops a and ends as /b/. In
  // wispkins:/..//x the result keeps "/." because a path that began with two slashes would read
  // back as a host.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"wispkins://auth?code=1&state=2", "wispkins://auth?code=1&state=2"},  // no "/" added to an empty path
      {"WISPKINS://Auth/Path?x=1#frag", "wispkins://Auth/Path?x=1#frag"},    // opaque host keeps its case
      {"wispkins:///callback?code=1", "wispkins:///callback?code=1"},        // empty host stays empty
      {"wispkins:/callback", "wispkins:/callback"},
      {"wispkins:callback?x", "wispkins:callback?x"},
      {"wispkins://", "wispkins://"},
      {"wispkins:", "wispkins:"},
      {"wispkins://h:80/", "wispkins://h:80/"},  // no default port for an unknown scheme
      {"wispkins://h:/", "wispkins://h/"},
      {"wispkins://h:0080/", "wispkins://h:80/"},
      {"wispkins://0x7f.1/", "wispkins://0x7f.1/"},  // no IPv4 number forms in an opaque host
      {"wispkins://a%20b/", "wispkins://a%20b/"},    // nor decoding
      {"wispkins://h%41/", "wispkins://h%41/"},
      {"wispkins://bücher/", "wispkins://b%C3%BCcher/"},
      {"wispkins://h/./a/%2e%2E/b/.", "wispkins://h/b/"},
      {"wispkins:/..//x", "wispkins:/.//x"},
      {"wispkins://[0:0::1]:80/", "wispkins://[::1]:80/"},
      {"wispkins://h/?a'b", "wispkins://h/?a'b"},
      {"wispkins:a b?c d#e f", "wispkins:a b?c%20d#e%20f"},
      {"HTTP://EXAMPLE.COM/A", "http://example.com/A"},
      {"http://example.com:80/x", "http://example.com/x"},
      {"https://example.com:443/x", "https://example.com/x"},
      {"https://example.com:8443", "https://example.com:8443/"},
      {"http://h:0080/", "http://h/"},
      {"http://example.com", "http://example.com/"},
      {"http://example.com/a b?q=a b#a b", "http://example.com/a%20b?q=a%20b#a%20b"},
      {"http://example.com/ä?ä#ä", "http://example.com/%C3%A4?%C3%A4#%C3%A4"},
      {"http://h/a^b|c{}`", "http://h/a%5Eb|c%7B%7D%60"},
      {"http://h/?a'b\"c<>`{}|^", "http://h/?a%27b%22c%3C%3E`{}|^"},
      {"http://h/#a`b\"c{}", "http://h/#a%60b%22c{}"},
      {"http://h/?", "http://h/?"},
      {"http://h/#", "http://h/#"},
      {"http://example.com/a/../b/./c", "http://example.com/b/c"},
      {"http://example.com/%zz", "http://example.com/%zz"},
      {"http:example.com", "http://example.com/"},
      {"http:\\\\h\\a\\b?c\\d", "http://h/a/b?c\\d"},
      {"  http://example.com/\t \n", "http://example.com/"},
      {"http://exa\nmple.com/t\tab", "http://example.com/tab"},
      {"http://ex%41mple.com/", "http://example.com/"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://[0:0::1]:8080/", "http://[::1]:8080/"},
      {"http://a@b@c/", "http://a%40b@c/"},
      {"http://u:p:q@h/", "http://u:p%3Aq@h/"},
      {"http://u:@h/", "http://u@h/"},
      {"http://@h/", "http://h/"},
      {"mailto:a@b.c", "mailto:a@b.c"},
      {"MAILTO:Ä@b", "mailto:%C3%84@b"},
      {"tel:+1 (555) 0100", "tel:+1 (555) 0100"},
      {"file:///etc/passwd", "file:///etc/passwd"},
      {"file:/etc/passwd", "file:///etc/passwd"},
      {"javascript:alert(1)", "javascript:alert(1)"},
      {"http://999999999.", "http://59.154.201.255/"},
      {"http://你好你好", "http://xn--6qqa088eba/"},
      {"file://C:/x", "file:///C:/x"},
  };
  for (const auto& c : cases) {
    auto got = normalize_url(c.in);
    // The error text is streamed only when the assertion fails, so got.error() is not touched on
    // success. ASSERT rather than EXPECT, because the next line reads the value.
    ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error();
    EXPECT_EQ(*got, c.out) << c.in;
  }
}

TEST(NormalizeUrl, RefusesWhatIsNotAUrl) {
  // Some of these are refused for http alone: a%20b decodes to a host with a space, while the same
  // host passes under wispkins above. Port 65536 is one more than a port can hold. User info or a
  // port with no host after or before it is refused, and so is a path byte that is not UTF-8.
  const char* cases[] = {
      "",
      "not a url",
      "/relative",
      "1ab:x",
      "http://",
      "http:///",
      "http://ex ample.com/",
      "http://a<b/",
      "http://a%20b/",
      "wispkins://a b/",
      "wispkins://a<b/",
      "http://h:65536/",
      "wispkins://h:99999/",
      "http://[fe80::1%25eth0]/",
      "wispkins://u@",
      "wispkins://:80/",
      "wispkins://h:8a/",
      "wispkins://a|b/",
      "http://h/\xff",
      "https://example.com%80/",
      "http://256.256.256.256",
      "http://xn--/",
  };
  for (const char* in : cases) {
    auto got = normalize_url(in);
    EXPECT_FALSE(got.has_value()) << in << " gave " << got.value_or("");
  }
  // A NUL inside the host must not cut it short to another host.
  auto got = normalize_url(std::string("https://good.example\0.evil.example/path", 39));
  // The length 39 is given because the constructor would otherwise stop at the NUL: 20 characters
  // up to it, the NUL itself and 18 after it. Cut at the NUL, the text would be a valid URL for
  // good.example.
  EXPECT_FALSE(got.has_value()) << got.value_or("");
}

TEST(DeepLink, SendsOnlyTheFirstUrlOfAWellFormedBatchHome) {
  // One bad item spoils the batch: a number, a null or a text that is no URL in second place also
  // stops the good link before it. Text after the array does the same. In the second row the ".."
  // has nothing left to climb out of, so /../cb becomes /cb.
  const struct {
    const char* payload;
    const char* delivered;  // nullptr: nothing is sent
  } cases[] = {
      {R"(["wispkins://auth?code=1","wispkins://second"])", "wispkins://auth?code=1"},
      {R"(["WISPKINS://auth/../cb?x=a b"])", "wispkins://auth/cb?x=a%20b"},
      {R"( ["wispkins:///callback"] )", "wispkins:///callback"},
      {"[]", nullptr},
      {"", nullptr},
      {"[\"wispkins://a\"", nullptr},
      {R"(["wispkins://a", 1])", nullptr},
      {R"(["wispkins://a", null])", nullptr},
      {R"(["wispkins://a"] x)", nullptr},
      {R"(["wispkins://a"][])", nullptr},
      {R"({"url":"wispkins://a"})", nullptr},
      {R"("wispkins://a")", nullptr},
      {R"(["wispkins://a","not a url"])", nullptr},
      {R"(["/relative"])", nullptr},
  };
  for (const auto& c : cases) {
    // A fresh host and state for each row, or an event or batch from an earlier row would count
    // for a later one.
    FakeHost host;
    AppState state;
    install_deep_link_listener(host, state, "overlay-1");
    // The handler is called on the next line, so a listener that was not installed has to stop the
    // test here.
    ASSERT_TRUE(host.deep_link_handler);
    host.deep_link_handler(c.payload);
    std::vector<SentEvent> expected;
    if (c.delivered) expected.push_back({"overlay-1", "auth-callback", json(c.delivered)});
    // The full list of events is compared, so sending the second URL of a batch as well would
    // fail.
    EXPECT_EQ(host.sent(), expected) << c.payload;
    // A page that starts later asks for the batch; a dropped one leaves nothing to ask for.
    const auto current = state.deep_link.copy();
    // After this assertion a stored batch implies a non-null c.delivered, which the comparison
    // below relies on.
    ASSERT_EQ(current.has_value(), c.delivered != nullptr) << c.payload;
    if (current) {
      EXPECT_EQ(current->front(), c.delivered) << c.payload;
    }
  }
}

// Any local program can hand the running shell a URI; only wispkins: links are the shell's, so only they
// reach the page. A look-alike of the loopback sign-in callback above all must not pass for one.
TEST(DeepLink, OnlyWispkinsLinksReachThePageTheRestIsDroppedWithALine) {
  // Unlike a malformed item, a valid link of a foreign scheme costs the batch nothing but itself.
  // The third row keeps the second and fourth links and drops the other two. The scheme must match
  // as a whole after lower-casing: WISPKINS: is taken, wispkins-x: is not.
  const struct {
    const char* payload;
    std::vector<std::string> current;  // the deep link the page can ask for; empty: none
    // The exact stderr text, with one line for each dropped link in the order of the batch; empty
    // when nothing is dropped.
    std::string diagnostics;
  } cases[] = {
      {R"(["http://127.0.0.1:17385/callback?code=forged&state=x"])",
       {},
       "[links] dropped a \"http\" link: only wispkins: links are taken\n"},
      {R"(["https://example.com/","file:///etc/passwd"])",
       {},
       "[links] dropped a \"https\" link: only wispkins: links are taken\n"
       "[links] dropped a \"file\" link: only wispkins: links are taken\n"},
      {R"(["mailto:a@b.c","wispkins://auth?code=2","wispkins-x://y","WISPKINS:again"])",
       {"wispkins://auth?code=2", "wispkins:again"},
       "[links] dropped a \"mailto\" link: only wispkins: links are taken\n"
       "[links] dropped a \"wispkins-x\" link: only wispkins: links are taken\n"},
      {R"(["wispkins://auth?code=3"])", {"wispkins://auth?code=3"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    FakeHost host;
    AppState state;
    install_deep_link_listener(host, state, "main");
    // The capture covers just the handler call and is ended by GetCapturedStderr, which has to
    // happen before the next row starts another one.
    testing::internal::CaptureStderr();
    host.deep_link_handler(c.payload);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.diagnostics);
    std::vector<SentEvent> expected;
    // What is sent is the first link kept, not the first in the payload: in the third row that is
    // the second item.
    if (!c.current.empty()) expected.push_back({"main", "auth-callback", json(c.current.front())});
    EXPECT_EQ(host.sent(), expected);
    const auto current = state.deep_link.copy();
    // A state that was never set reads as an empty list here, which is how the table writes
    // "none".
    EXPECT_EQ(current.value_or(std::vector<std::string>{}), c.current);
  }
}

TEST(DeepLink, TheLatestWholeBatchIsTheCurrentDeepLink) {
  FakeHost host;
  AppState state;
  install_deep_link_listener(host, state, "main");
  host.deep_link_handler(R"(["wispkins://one","WISPKINS://two"])");
  // The page can ask for the links in their normalised form, hence the lower-case scheme of the
  // second, and for more than the one that was sent.
  EXPECT_EQ(state.deep_link.copy(), (std::vector<std::string>{"wispkins://one", "wispkins://two"}));
  host.deep_link_handler(R"(["wispkins://three"])");
  host.deep_link_handler("[]");  // nothing to deliver: the latest batch stays current
  // The third link stands alone: a new batch replaces the one before it and is not appended.
  EXPECT_EQ(state.deep_link.copy(), (std::vector<std::string>{"wispkins://three"}));
}

TEST(DeepLink, ListenerKeepsTheLabelItWasInstalledWith) {
  FakeHost host;
  AppState state;
  std::string label = "main";
  install_deep_link_listener(host, state, label);
  // Changing the caller's string after the install shows that the listener holds its own copy; a
  // kept reference would send to overlay-2.
  label = "overlay-2";
  host.deep_link_handler(R"(["wispkins://x"])");
  EXPECT_EQ(host.sent(), (std::vector<SentEvent>{{"main", "auth-callback", json("wispkins://x")}}));
}

TEST(OpenExternal, OpensOnlyWebMailAndPhoneLinks) {
  // The opener gets the normalised URL, not the typed one. The scheme is judged after trimming and
  // lower-casing, so " FILE:" is refused as "file". A text without a scheme and one with an
  // allowed scheme but a broken host get different messages.
  const struct {
    const char* url;
    const char* opened;        // what the opener receives; nullptr: refused
    const char* error_needle;  // part of the refusal text
  } cases[] = {
      {"https://example.com/help?q=a b", "https://example.com/help?q=a%20b", nullptr},
      {"HTTP://Example.com", "http://example.com/", nullptr},
      {"mailto:help@example.com?subject=Hi", "mailto:help@example.com?subject=Hi", nullptr},
      {"tel:+1-555-0100", "tel:+1-555-0100", nullptr},
      {"file:///etc/passwd", nullptr, "\"file\""},
      {" FILE:///etc/passwd", nullptr, "\"file\""},
      {"wispkins://auth", nullptr, "\"wispkins\""},
      {"javascript:alert(1)", nullptr, "\"javascript\""},
      {"smb://server/share", nullptr, "\"smb\""},
      {"not a url", nullptr, "no scheme"},
      {"/etc/passwd", nullptr, "no scheme"},
      {"https://exa mple.com/", nullptr, "not a valid URL"},
  };
  for (const auto& c : cases) {
    FakeHost host;
    auto status = open_external(host, c.url);
    if (c.opened) {
      EXPECT_TRUE(status.has_value()) << c.url << ": " << status.error();
      // Exactly one URL must have been opened, so a second call to the opener fails too.
      EXPECT_EQ(host.opened_urls, std::vector<std::string>{c.opened}) << c.url;
    } else {
      ASSERT_FALSE(status.has_value()) << c.url;
      // A refusal has to come before the host is asked, not just be reported after it.
      EXPECT_TRUE(host.opened_urls.empty()) << c.url;
      // The message quotes the URL as the caller gave it, leading space and capitals included,
      // while the scheme named further on is the normalised one.
      EXPECT_TRUE(status.error().starts_with("refusing to open \"" + std::string(c.url) + "\""))
          << status.error();
      EXPECT_NE(status.error().find(c.error_needle), std::string::npos) << status.error();
    }
  }
}

TEST(OpenExternal, PassesTheOpenersErrorThroughUnchanged) {
  FakeHost host;
  // Makes the fake host's opener fail with this text.
  host.open_url_error = "Failed to execute child process \"xdg-open\" (No such file or directory)";
  auto status = open_external(host, "https://example.com/");
  ASSERT_FALSE(status.has_value());
  // Compared whole, so a prefix or a rewording added by open_external would fail.
  EXPECT_EQ(status.error(), *host.open_url_error);
}

}  // namespace
}  // namespace wispkins
