// Deep-link batches as the host hands them over (a JSON array of URL texts): the home page gets the first
// wispkins: URL in normalised form, once, and only when every element is a string that normalises; links of
// other schemes never reach it.
#include "base/json_readers.h"
#include "core/app_state.h"
#include "core/links/links.h"
#include "core/links/url.h"
#include "support/fake_host.h"
#include "url_parts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  wispkins::fuzz::Input in(data, size);
  std::string batch;
  if (in.flag()) {
    batch = "[";
    for (size_t i = 0, n = in.below(4); i < n; ++i) {
      batch += i ? "," : "";
      batch += in.below(6) == 0 ? wispkins::fuzz::any_json(in, 1)
                                : wispkins::fuzz::json_quoted(wispkins::fuzz::url_from_parts(in));
    }
    batch += in.below(10) == 0 ? "" : "]";
  } else {
    batch = in.rest();
  }

  wispkins::test::FakeHost host;
  wispkins::AppState state;
  wispkins::on_deep_link(host, state, "main", batch);
  const auto sent = host.sent();

  std::optional<std::string> expected;
  if (auto value = wispkins::parse_strict(batch); value && value->is_array() && !value->empty()) {
    bool all = true;
    for (const auto& element : *value) {
      auto url = element.is_string() ? wispkins::parse_url(element.get<std::string>())
                                     : wispkins::Result<wispkins::Url>(wispkins::fail("not a string"));
      if (!url) {
        all = false;
        break;
      }
      if (!expected && url->scheme == "wispkins") expected = url->href();
    }
    if (!all) expected.reset();
  }
  if (expected) {
    FUZZ_CHECK(sent.size() == 1);
    FUZZ_CHECK(sent[0].target == "main" && sent[0].name == "auth-callback" && sent[0].payload == *expected);
    // The page that asks at start sees the same link.
    const auto current = state.deep_link.copy();
    FUZZ_CHECK(current && !current->empty() && current->front() == *expected);
  } else {
    FUZZ_CHECK(sent.empty() && !state.deep_link.copy());
  }
  return 0;
}
