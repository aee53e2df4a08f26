// Page commands with argument objects close to the right ones: each member missing, repeated, of every JSON
// type, or the whole arguments text not an object at all. Every call is answered exactly once, and a call
// refused for its arguments has changed nothing: no window call, no event, no opened URL, no state.
#include "core/app.h"
#include "core/bridge/table.h"
#include "fuzz_input.h"
#include "support/fake_host.h"

namespace {

using wispkins::fuzz::Input;
using wispkins::fuzz::json_quoted;

struct CommandShape {
  std::string name;
  std::vector<std::string> keys;  // the members the command reads, in its order
};

// Every command but start_auth_server, which binds a fixed loopback port and is fuzzed as the sign-in
// request.
const std::vector<CommandShape>& shapes() {
  static const std::vector<CommandShape> table = {
      {"recall", {}},
      {"send_home", {"payload"}},
      {"cross_drag", {"dir", "payload", "entryFracY"}},
      {"content_ok", {}},
      {"get_versions", {}},
      {"open_external", {"url"}},
      {"apply_content", {}},
      {"end_cross_drag", {}},
      {"set_overlay_top", {"on"}},
      {"update_hit_region", {"x", "y", "w", "h"}},
      {"set_hide_shortcut", {"accelerator"}},
      {"get_window_config", {}},
      {"update_hit_regions", {"regions"}},
      {"download_content", {"manifest"}},
      {"Recall", {}},
      {"", {}},
  };
  return table;
}

std::string good_value(Input& in, const std::string& key) {
  if (key == "dir") return in.pick<std::string>({"\"left\"", "\"right\"", "\"up\"", "\"\""});
  if (key == "entryFracY" || key == "x" || key == "y" || key == "w" || key == "h") {
    return in.pick<std::string>({"0", "0.5", "1", "-3", "1e308", "12"});
  }
  if (key == "on") return in.flag() ? "true" : "false";
  if (key == "url")
    return in.pick<std::string>({"\"https://example.com\"", "\"file:///etc/passwd\"", "\"mailto:a@b\""});
  if (key == "accelerator")
    return in.pick<std::string>({"\"Alt+KeyH\"", "\"CommandOrControl+Backquote\"", "\"\""});
  if (key == "regions")
    return in.pick<std::string>({"[]", "[{\"x\":1,\"y\":2,\"w\":3,\"h\":4}]", "[[1,2,3,4]]"});
  if (key == "manifest") return R"({"contentVersion":1,"files":[],"sig":""})";
  return wispkins::fuzz::any_json(in, 2);
}

std::string arguments(Input& in, const CommandShape& shape) {
  switch (in.below(10)) {
    case 0:
      return in.bytes(16);
    case 1:
      return wispkins::fuzz::any_json(in, 2);
    default:
      break;
  }
  std::string out = "{";
  bool first = true;
  for (const std::string& key : shape.keys) {
    const size_t how = in.below(8);
    if (how == 0) continue;
    for (int copies = how == 1 ? 2 : 1; copies > 0; --copies) {
      out += (first ? "" : ",") + json_quoted(key) + ":" +
             (in.below(3) == 0 ? wispkins::fuzz::any_json(in, 2) : good_value(in, key));
      first = false;
    }
  }
  if (in.below(6) == 0)
    out += std::string(first ? "" : ",") + json_quoted(in.bytes(5)) + ":" + wispkins::fuzz::any_json(in, 1);
  return out + "}";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const CommandShape& shape = in.pick(shapes());
  const std::string label = in.pick<std::string>({"main", "overlay-1", "overlay-7", ""});
  const std::string args = arguments(in, shape);

  wispkins::test::FakeHost host;
  host.data_directory = wispkins::fuzz::scratch_dir() / "data";
  host.display_list = {{0, 0, 1280, 800, 1.0}, {1280, 0, 1024, 768, 1.0}};
  host.primary = host.display_list[0];
  host.add_window("main");
  host.add_window("overlay-1");
  wispkins::AppState state;
  state.stage_slots.set(
      {{"main", 0, 0, 1280, 800, 1.0, true}, {"overlay-1", 1280, 0, 1024, 768, 1.0, false}});
  const auto slots_before = state.stage_slots.copy();

  int replies = 0;
  wispkins::Result<wispkins::json> answer = wispkins::fail("no answer");
  wispkins::dispatch_command(host, state, wispkins::ShellSettings{.publisher_key_hex = std::string(64, '0')},
                             {label, shape.name, args}, [&](wispkins::Result<wispkins::json> r) {
                               ++replies;
                               answer = std::move(r);
                             });
  host.drain();
  FUZZ_CHECK(replies == 1);
  if (!answer) {
    FUZZ_CHECK(!answer.error().empty());
    if (answer.error().starts_with("invalid args `")) {
      FUZZ_CHECK(host.calls.empty() && host.sent().empty() && host.opened_urls.empty() &&
                 host.shortcuts.empty());
      FUZZ_CHECK(state.hit_regions.copy().empty() && state.stage_slots.copy() == slots_before);
    }
  } else {
    // Whatever a command answers can travel to the page as JSON text.
    FUZZ_CHECK(!answer->dump(-1, ' ', false, wispkins::json::error_handler_t::strict).empty());
  }
  return 0;
}
