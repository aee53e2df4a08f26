// Hit rectangles (`RectIn`) as pages send them: objects with x, y, w, h or arrays of four numbers, close to
// right. Whatever the shell accepts is stored exactly as a straightforward reading of the same JSON gives it;
// whatever it refuses leaves the stored regions as they were.
#include "base/json_readers.h"
#include "core/app.h"
#include "core/bridge/table.h"
#include "fuzz_input.h"
#include "support/fake_host.h"

namespace {

using wispkins::RectIn;
using wispkins::fuzz::Input;

std::string number(Input& in) {
  return in.pick<std::string>({"0", "1", "-1", "2.5", "1e3", "-0", "1e308", "4e-320", "\"1\"", "null", "true",
                               "18446744073709551616", "[]"});
}

std::string rect(Input& in) {
  static const char* names[] = {"x", "y", "w", "h"};
  if (in.flag()) {
    std::string out = "[";
    for (size_t i = 0, n = in.below(6); i < n; ++i) out += (i ? "," : "") + number(in);
    return out + "]";
  }
  std::string out = "{";
  bool first = true;
  for (const char* name : names) {
    const size_t how = in.below(10);
    if (how == 0) continue;
    for (int copies = how == 1 ? 2 : 1; copies > 0; --copies) {
      out += std::string(first ? "" : ",") + "\"" + name + "\":" + number(in);
      first = false;
    }
  }
  if (in.below(5) == 0) out += std::string(first ? "" : ",") + "\"z\":" + number(in);
  return out + "}";
}

// The plain reading of a rectangle; nothing when it is not one.
// A rectangle inside the list refuses a repeated x, y, w or h; the arguments object of a single rectangle
// keeps the last value, like every arguments object.
std::optional<RectIn> expected_rect(const wispkins::json& v, bool refuse_repeats) {
  RectIn r;
  double* fields[] = {&r.x, &r.y, &r.w, &r.h};
  if (v.is_array()) {
    if (v.size() != 4) return std::nullopt;
    for (size_t i = 0; i < 4; ++i) {
      if (!v[i].is_number()) return std::nullopt;
      *fields[i] = v[i].get<double>();
    }
    return r;
  }
  if (!v.is_object()) return std::nullopt;
  const std::string repeated = wispkins::duplicate_member(v);
  if (refuse_repeats && (repeated == "x" || repeated == "y" || repeated == "w" || repeated == "h"))
    return std::nullopt;
  const char* names[] = {"x", "y", "w", "h"};
  for (size_t i = 0; i < 4; ++i) {
    auto it = v.find(names[i]);
    if (it == v.end() || !it->is_number()) return std::nullopt;
    *fields[i] = it->get<double>();
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const bool many = in.flag();
  std::string regions;
  if (in.below(8) == 0) {
    regions = in.rest();
  } else {
    regions = "[";
    for (size_t i = 0, n = in.below(5); i < n; ++i) regions += (i ? "," : "") + rect(in);
    regions += "]";
  }
  const std::string args = many ? "{\"regions\":" + regions + "}" : regions;

  wispkins::test::FakeHost host;
  wispkins::AppState state;
  const std::vector<RectIn> before = {{1, 2, 3, 4}};
  state.hit_regions.set({{"main", before}});

  int replies = 0;
  wispkins::Result<wispkins::json> answer = wispkins::fail("no answer");
  wispkins::dispatch_command(host, state, wispkins::ShellSettings{},
                             {"main", many ? "update_hit_regions" : "update_hit_region", args},
                             [&](wispkins::Result<wispkins::json> r) {
                               ++replies;
                               answer = std::move(r);
                             });
  host.drain();
  FUZZ_CHECK(replies == 1);
  const auto stored = state.hit_regions.copy();

  // The plain reading of the same text.
  std::optional<std::vector<RectIn>> expected;
  if (auto value = wispkins::parse_lenient(args.empty() ? "{}" : args); value && value->is_object()) {
    if (many) {
      auto it = value->find("regions");
      if (it != value->end() && it->is_array()) {
        expected.emplace();
        for (const auto& element : *it) {
          auto r = expected_rect(element, true);
          if (!r) {
            expected.reset();
            break;
          }
          expected->push_back(*r);
        }
      }
    } else if (auto r = expected_rect(*value, false)) {
      // A lone rectangle arrives as the arguments object itself; an array form is not an arguments object.
      expected = std::vector<RectIn>{*r};
    }
  }

  if (answer) {
    FUZZ_CHECK(expected.has_value());
    auto it = stored.find("main");
    if (many) {
      FUZZ_CHECK(expected->empty() ? (it == stored.end() || it->second.empty())
                                   : (it != stored.end() && it->second == *expected));
    } else {
      FUZZ_CHECK(it != stored.end() && it->second == *expected);
    }
  } else {
    FUZZ_CHECK(!expected.has_value());
    FUZZ_CHECK(answer.error().starts_with("invalid args `"));
    FUZZ_CHECK(stored.size() == 1 && stored.at("main") == before);
  }
  return 0;
}
