/*
 * Parses JSON through event callbacks instead of the library's ready-made tree builder, because
 * the tree alone would no longer show that a member was repeated. Strict and lenient parsing share
 * one handler and differ in whether a repeat is an error or is recorded in the object under a
 * hidden member. That mark travels with the value until without_duplicate_marks copies it away, so
 * call duplicate_member before that. The typed readers work on finished values and share describe
 * for their error texts.
 */
#include "base/json_readers.h"

#include <set>
#include <string>
#include <vector>

namespace wispkins {
namespace {

// Hidden member that records the first name an object repeated. It starts with a NUL byte so that it cannot
// collide with a real argument name, and decoders ignore members they do not know anyway.
constexpr std::string_view kDuplicateMarker = std::string_view("\0duplicate", 10);

// Builds the value with an explicit stack of open containers. A finished scalar or container goes
// through put into the innermost open one, or becomes the root when none is open. A callback that
// returns false stops the parser.
class DuplicateAwareSax : public nlohmann::json_sax<json> {
 public:
  explicit DuplicateAwareSax(bool strict) : strict_(strict) {}

  bool null() override { return put(json(nullptr)); }
  bool boolean(bool v) override { return put(json(v)); }
  bool number_integer(number_integer_t v) override { return put(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(json(v)); }
  bool string(string_t& v) override { return put(json(std::move(v))); }
  bool binary(binary_t&) override { return fail_with("binary values are not JSON"); }

  bool start_object(std::size_t) override {
    // Checked before the push, so 512 open containers are accepted and the 513th is refused.
    if (stack_.size() >= kMaxJsonDepth) return too_deep();
    stack_.push_back(Frame{json::object(), {}, {}, true, {}});
    return true;
  }
  bool key(string_t& k) override {
    Frame& f = stack_.back();
    // The name is copied into the set here, which leaves k intact for the error text and for the
    // move below.
    if (!f.names.insert(k).second) {
      if (strict_) return fail_with("duplicate field `" + k + "`");
      // Keeps the earliest repeat: for {"a":1,"b":2,"b":3,"a":4} the recorded name is b, not a.
      if (f.first_duplicate.empty()) f.first_duplicate = k;
    }
    f.pending_key = std::move(k);
    return true;
  }
  bool end_object() override { return finish(); }
  bool start_array(std::size_t) override {
    if (stack_.size() >= kMaxJsonDepth) return too_deep();
    stack_.push_back(Frame{json::array(), {}, {}, false, {}});
    return true;
  }
  bool end_array() override { return finish(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    if (error_.empty()) error_ = ex.what();
    return false;
  }

  json take() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  struct Frame {
    json value;
    std::string pending_key;
    std::set<std::string> names;
    bool is_object = false;
    std::string first_duplicate;
  };

  // An object member needs key to have set pending_key first. Each frame has its own, so a nested
  // object does not disturb the name its parent is waiting to fill.
  bool put(json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Frame& f = stack_.back();
    if (f.is_object) {
      // Assigning to an existing name replaces its value but keeps its place, so
      // {"a":1,"b":2,"a":3} ends as a = 3, then b = 2.
      f.value[f.pending_key] = std::move(v);
    } else {
      f.value.push_back(std::move(v));
    }
    return true;
  }
  bool finish() {
    // The frame must leave the stack before put runs, or the container would be added to itself
    // instead of to its parent.
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    if (!f.first_duplicate.empty()) f.value[std::string(kDuplicateMarker)] = f.first_duplicate;
    return put(std::move(f.value));
  }
  bool too_deep() {
    return fail_with("JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  }
  bool fail_with(std::string message) {
    error_ = std::move(message);
    return false;
  }

  bool strict_;
  std::vector<Frame> stack_;
  json root_;
  std::string error_;
};

Result<json> parse_with(std::string_view text, bool strict) {
  // The parser takes a NUL byte for the end of the text and would accept whatever follows it. JSON text holds
  // none (a string escapes it as \u0000), so a text with one is not JSON.
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    return fail("invalid JSON: a NUL byte at offset " + std::to_string(nul));
  }
  DuplicateAwareSax sax(strict);
  bool ok = false;
  try {
    // The final argument makes the parser insist on the end of the text after one value, so "1 2"
    // is an error.
    ok = json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true);
  } catch (const std::exception& ex) {
    return fail(ex.what());
  }
  if (!ok) return fail(sax.error().empty() ? std::string("invalid JSON") : sax.error());
  return sax.take();
}

}  // namespace

Result<json> parse_strict(std::string_view text) {
  return parse_with(text, true);
}
Result<json> parse_lenient(std::string_view text) {
  return parse_with(text, false);
}

std::string duplicate_member(const json& object) {
  if (!object.is_object()) return {};
  // Converting from the view keeps the marker's leading NUL; a plain C string would end there and
  // be empty.
  auto it = object.find(std::string(kDuplicateMarker));
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// Rebuilds containers member by member, so marks vanish at every level and the order stays. It
// recurses once per level, which kMaxJsonDepth bounds for parsed values.
json without_duplicate_marks(const json& value) {
  if (value.is_object()) {
    json out = json::object();
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (it.key() == kDuplicateMarker) continue;
      out[it.key()] = without_duplicate_marks(it.value());
    }
    return out;
  }
  if (value.is_array()) {
    json out = json::array();
    for (const auto& element : value) out.push_back(without_duplicate_marks(element));
    return out;
  }
  return value;
}

std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::string:
      return "string \"" + value.get<std::string>() + "\"";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case json::value_t::array:
      return "a sequence";
    case json::value_t::object:
      return "a map";
    default:
      return "a value";
  }
}

Result<double> read_number(const json& value) {
  if (!value.is_number()) return fail("invalid type: " + describe(value) + ", expected f64");
  // Integers are converted too; beyond 2^53 the double may be a rounded value.
  return value.get<double>();
}

// The parser stores non-negative integers as unsigned, but a value built in code may hold a signed
// one, which is accepted from 0 up. So -1 is an invalid value, while 1.0 is an invalid type, as is
// 2^64, which the parser turns into a floating point number.
Result<uint64_t> read_unsigned(const json& value) {
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_integer() && value.get<int64_t>() >= 0)
    return static_cast<uint64_t>(value.get<int64_t>());
  if (value.is_number_integer()) return fail("invalid value: " + describe(value) + ", expected u64");
  return fail("invalid type: " + describe(value) + ", expected u64");
}

Result<std::string> read_string(const json& value) {
  if (!value.is_string()) return fail("invalid type: " + describe(value) + ", expected a string");
  return value.get<std::string>();
}

Result<bool> read_bool(const json& value) {
  if (!value.is_boolean()) return fail("invalid type: " + describe(value) + ", expected a boolean");
  return value.get<bool>();
}

}  // namespace wispkins
