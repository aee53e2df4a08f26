// The state file "current.json": its quick reader and its strict reader must agree wherever the quick one
// answers, and whatever either reads must survive being written and read back, on disk too.
#include "core/content/store.h"
#include "fuzz_input.h"

namespace {

using wispkins::Pointer;
using wispkins::fuzz::Input;

std::string space(Input& in) {
  return in.pick<std::string>({"", "", " ", "\n", "\t ", "\r\n", "\f", "\xc2\xa0"});
}

std::string name_value(Input& in) {
  return in.pick<std::string>({"\"v1\"", "\"v12\"", "\"\"", "\"v\"", "\"v18446744073709551616\"",
                               "\"v\\u0031\"", "\"v1\\\"\"", "\"\xc3\xa9\"", "\"\xff\"", "\"v\x01\"", "null",
                               "1", "true", "[]"});
}

std::string member_value(Input& in, const std::string& key) {
  if (in.below(4) == 0) return wispkins::fuzz::any_json(in, 1);
  if (key == "pending_revert") return in.pick<std::string>({"true", "false", "\"true\"", "0", "null", "tru"});
  if (key == "quarantine") {
    std::string out = "[" + space(in);
    for (size_t i = 0, n = in.below(4); i < n; ++i)
      out += (i ? "," + space(in) : "") + name_value(in) + space(in);
    return out + (in.below(8) == 0 ? "" : "]");
  }
  return name_value(in);
}

// Text close to a state file: the five members (or others) in any order, with assorted values and spacing.
std::string near_state_file(Input& in) {
  static const std::vector<std::string> keys = {"active",     "previous", "staged", "pending_revert",
                                                "quarantine", "extra",    "Active", "act\\u0069ve"};
  std::string out = space(in) + "{";
  for (size_t i = 0, n = in.below(7); i < n; ++i) {
    const std::string& key = in.pick(keys);
    out +=
        (i ? "," : "") + space(in) + "\"" + key + "\"" + space(in) + ":" + space(in) + member_value(in, key);
  }
  out += space(in) + "}" + space(in);
  if (in.below(8) == 0) out += in.bytes(3);
  return out;
}

void check_written_form(const Pointer& state) {
  const std::string text = wispkins::content_state_text(state);
  // What the shell writes is read back the same by the strict reader, and by the quick one when it answers.
  FUZZ_CHECK(wispkins::read_pointer_strict(text) == state);
  if (auto quick = wispkins::read_pointer_simple(text)) FUZZ_CHECK(*quick == state);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const bool structured = in.flag();
  const std::string text = structured ? near_state_file(in) : in.rest();

  const Pointer strict = wispkins::read_pointer_strict(text);
  if (auto quick = wispkins::read_pointer_simple(text)) FUZZ_CHECK(*quick == strict);
  check_written_form(strict);

  // The same through the file system: the record written is the record read.
  if (structured && (size % 16) == 0) {
    const auto& root = wispkins::fuzz::scratch_dir();
    FUZZ_CHECK(wispkins::write_pointer(root, strict).has_value());
    FUZZ_CHECK(wispkins::read_pointer(root) == strict);
  }
  return 0;
}
