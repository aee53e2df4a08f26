/*
 * Checks parse_url, and parse_host by itself, against tables of inputs and expected results. Most
 * tests pass a table to expect_cases, which parses each input and either requires failure or
 * compares the rewritten href() with the expected text. The tables move from refused hosts through
 * numeric addresses and international names to file URLs and opaque paths. Rows with http and sc
 * form a contrast: an http host is decoded, mapped and read as a number where it looks like one,
 * while an sc host stays opaque text.
 */
#include "core/links/url.h"

#include <gtest/gtest.h>

#include <string>

namespace wispkins {
namespace {

using namespace std::string_literals;

// Expected texts are what a browser's URL parser gives for the same input (empty: the parser fails).
struct Case {
  std::string in;
  std::string out;
};

void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    auto got = parse_url(c.in);
    if (c.out.empty()) {
      EXPECT_FALSE(got.has_value()) << c.in << " gave " << (got ? got->href() : "");
    } else {
      // A failed parse has no href() to compare, so ASSERT leaves the helper here and the rest of
      // that table is not run.
      ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error();
      EXPECT_EQ(got->href(), c.out) << c.in;
    }
  }
}

// A host must be exactly what the text names: nothing may cut it short or leave bytes that are not UTF-8.
TEST(Url, HostsThatHideOtherHostsOrBrokenTextFail) {
  expect_cases({
      {"https://good.example\0.evil.example/path"s, ""},
      {"https://good.example%00.evil.example/path", ""},
      {"https://example.com%80/", ""},
      {"https://example.com%C3/", ""},
      {"https://%ED%A0%80/", ""},  // an escaped surrogate
      {"http://a%2Fb.example/", ""},
      {"http://a%7Cb/", ""},
      {"http://a%25b/", ""},
      {"http://a%3Ab/", ""},
      {"http://a b/", ""},
      {"http://a<b/", ""},
      {"http://a^b/", ""},
      {"http://\x01.example/", ""},
      {"http://\xC2\xAD/", ""},  // a soft hyphen maps to nothing, which leaves no host
      {"https://example.com\xff/", ""},
  });
}

TEST(Url, ReadsIpv4NumberFormsAsBrowsersDo) {
  // The last part fills all the bytes that remain: in 1.0x100 the 256 spreads over three bytes as
  // 0.1.0, giving 1.0.1.0. A lone number may reach 4294967295, one below 2^32. Only the last label
  // decides whether a host is numeric, so 09.com is a name while foo.09 is a broken number and
  // fails.
  expect_cases({
      {"http://999999999./", "http://59.154.201.255/"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://0177.0.0.1/", "http://127.0.0.1/"},
      {"http://%30x7f.1/", "http://127.0.0.1/"},
      {"http://1.0x100/", "http://1.0.1.0/"},
      {"http://4294967295/", "http://255.255.255.255/"},
      {"http://0x/", "http://0.0.0.0/"},
      {"http://１２７.0.0.1/", "http://127.0.0.1/"},  // full-width digits map to ASCII first
      {"file://1.2.3/x", "file://1.2.0.3/x"},
      {"http://1.2.3.4.example/", "http://1.2.3.4.example/"},
      {"http://09.com/", "http://09.com/"},
      {"http://256.256.256.256/", ""},
      {"http://4294967296/", ""},
      {"http://1.2.3.4.5/", ""},
      {"http://1.2.3.09/", ""},
      {"http://foo.09/", ""},
      {"http://foo.0x4/", ""},
      {"sc://256.256.256.256/", "sc://256.256.256.256/"},  // an opaque host is not a number
  });
}

TEST(Url, ReadsIpv6AddressesAndWritesThemShortest) {
  // Only the longest run of zeros is shortened: 1:0:0:2:0:0:0:3 keeps its pair and folds the
  // three. A dotted tail becomes two groups, 13.1 giving d01 and 68.3 giving 4403.
  expect_cases({
      {"http://[0:0::1]:8080/", "http://[::1]:8080/"},
      {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
      {"http://[0:0:0:0:0:0:13.1.68.3]/", "http://[::d01:4403]/"},
      {"http://[::127.0.0.1]/", "http://[::7f00:1]/"},
      {"http://[ABCD::]/", "http://[abcd::]/"},
      {"file://[::1]/x", "file://[::1]/x"},
      {"sc://[::1]/", "sc://[::1]/"},
      {"http://[1::2::3]/", ""},
      {"http://[::1/", ""},
      {"http://[1:2:3:4:5:6:7:8:9]/", ""},
      {"http://[::1.2.3.]/", ""},
      {"http://[fe80::1%25eth0]/", ""},
      {"sc://[::1]x/", ""},
  });
}

TEST(Url, TurnsInternationalNamesIntoAscii) {
  // Labels that already start with xn-- are decoded and checked, not just copied, which is why an
  // empty or undecodable one fails the whole URL.
  expect_cases({
      {"http://你好你好/", "http://xn--6qqa088eba/"},
      {"http://%E4%BD%A0%E5%A5%BD/", "http://xn--6qq79v/"},
      {"http://faß.de/", "http://xn--fa-hia.de/"},  // non-transitional: ß stays ß
      {"http://ÿ.com/", "http://xn--wda.com/"},
      {"http://ＥＸＡＭＰＬＥ.com/", "http://example.com/"},
      {"http://a。b/", "http://a.b/"},
      {"http://EXAMPLE.COM/", "http://example.com/"},
      {"http://xn--6qqa088eba/", "http://xn--6qqa088eba/"},
      {"http://XN--6QQA088EBA/", "http://xn--6qqa088eba/"},
      {"http://ab--c.example/", "http://ab--c.example/"},
      {"sc://ñ/", "sc://%C3%B1/"},  // opaque hosts are only escaped
      {"http://xn--/", ""},
      {"http://a.xn--/", ""},
      {"http://xn--a.com/", ""},
      {"http://a.b.c.xn--pokxncvks/", ""},
  });
}

TEST(Url, ReadsFileUrlsWithDrivesAndHosts) {
  expect_cases({
      {"file:///etc/passwd", "file:///etc/passwd"},
      {"file:/etc/passwd", "file:///etc/passwd"},
      {"file:etc", "file:///etc"},
      {"file://localhost/etc", "file:///etc"},
      {"file://HOST/share", "file://host/share"},
      {"file://C:/x", "file:///C:/x"},
      {"file:///C|/x", "file:///C:/x"},
      {"file:c:\\foo\\bar", "file:///c:/foo/bar"},
      {"file:///C:/../..", "file:///C:/"},
      {"file://host/C:/x", "file://host/C:/x"},
      {"file://a%7Cb/", ""},
  });
}

TEST(Url, KeepsOpaquePathsAndSpacesBeforeQueries) {
  // In an opaque path only the space right before ? or # is escaped; inner ones stay. In the last
  // row ".." leaves a path of //x, and the added /. keeps that from being read back as a host.
  expect_cases({
      {"sc:a b ?q", "sc:a b%20?q"},
      {"sc:a b #f", "sc:a b%20#f"},
      {"sc:a  b", "sc:a  b"},
      {"mailto:a@b.c?subject=hi there", "mailto:a@b.c?subject=hi%20there"},
      {"sc://h/ a^`{}", "sc://h/%20a%5E%60%7B%7D"},
      {"sc://", "sc://"},
      {"sc:", "sc:"},
      {"sc:/..//x", "sc:/.//x"},
  });
}

TEST(Url, ParsesHostsOnTheirOwn) {
  EXPECT_EQ(parse_host("EXAMPLE.com", true), Result<std::string>("example.com"));
  // The second argument decides whether the host may be read as an IPv4 number: the same text
  // gives an address with true and is left alone with false.
  EXPECT_EQ(parse_host("0x7f.1", true), Result<std::string>("127.0.0.1"));
  EXPECT_EQ(parse_host("0x7f.1", false), Result<std::string>("0x7f.1"));
  EXPECT_EQ(parse_host("[::1]", false), Result<std::string>("[::1]"));
  EXPECT_FALSE(parse_host("", true));
  EXPECT_FALSE(parse_host("a b", false));
}

}  // namespace
}  // namespace wispkins
