// The URL normaliser and the opener's scheme check: a normalised URL is a fixed point, and whatever the
// opener hands on is the normalised form of a web, mail or phone address.
#include "core/links/links.h"
#include "support/fake_host.h"
#include "url_parts.h"

namespace {

bool has_scheme(const std::string& url, std::string_view scheme) {
  return url.size() > scheme.size() && url.starts_with(scheme) && url[scheme.size()] == ':';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  wispkins::fuzz::Input in(data, size);
  const std::string text = in.flag() ? wispkins::fuzz::url_from_parts(in) : in.rest();

  auto once = wispkins::normalize_url(text);
  if (once) {
    FUZZ_CHECK(!once->empty());
    FUZZ_CHECK(once->find_first_of("\t\n\r") == std::string::npos);
    auto twice = wispkins::normalize_url(*once);
    FUZZ_CHECK(twice.has_value());
    FUZZ_CHECK(*twice == *once);
  } else {
    FUZZ_CHECK(!once.error().empty());
  }

  wispkins::test::FakeHost host;
  auto opened = wispkins::open_external(host, text);
  if (opened) {
    FUZZ_CHECK(once.has_value());
    FUZZ_CHECK(host.opened_urls.size() == 1 && host.opened_urls[0] == *once);
    const std::string& url = host.opened_urls[0];
    FUZZ_CHECK(has_scheme(url, "http") || has_scheme(url, "https") || has_scheme(url, "mailto") ||
               has_scheme(url, "tel"));
  } else {
    FUZZ_CHECK(host.opened_urls.empty());
    FUZZ_CHECK(opened.error().starts_with("refusing to open"));
  }
  return 0;
}
