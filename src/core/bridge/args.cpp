/*
 * Turns the argument text of one page call into typed values. The text is parsed once, on
 * construction, and the outcome is kept even if it is an error, which then surfaces when a key is
 * first read. The readers return only a bare reason, and the lookup in Args adds the key and
 * command name, so readers can call one another without repeating that prefix.
 */
#include "core/bridge/args.h"

namespace wispkins {

// Empty text counts as an empty object, so a required key is then reported as missing rather than
// as a parse error.
Args::Args(std::string command, std::string_view text)
    : command_(std::move(command)), parsed_(parse_lenient(text.empty() ? std::string_view("{}") : text)) {}

std::string Args::missing(const std::string& key) const {
  return "command " + command_ + " missing required key " + key;
}

std::string Args::invalid(const std::string& key, const std::string& reason) const {
  return "invalid args `" + key + "` for command `" + command_ + "`: " + reason;
}

Result<json> read_any(const json& value) {
  return without_duplicate_marks(value);
}

Result<RectIn> read_rect(const json& value) {
  static constexpr const char* kNames[] = {"x", "y", "w", "h"};
  RectIn rect;
  double* fields[] = {&rect.x, &rect.y, &rect.w, &rect.h};
  if (value.is_object()) {
    std::string repeated = duplicate_member(value);
    // Only a repeat of one of the four fields is refused here; another repeated name does not fail
    // the rectangle.
    for (const char* name : kNames) {
      if (repeated == name) return fail("duplicate field `" + repeated + "`");
    }
    for (std::size_t i = 0; i < 4; ++i) {
      auto it = value.find(kNames[i]);
      if (it == value.end()) return fail(std::string("missing field `") + kNames[i] + "`");
      TRY_ASSIGN(auto number, read_number(*it));
      *fields[i] = number;
    }
    return rect;
  }
  if (value.is_array()) {
    std::size_t size = value.size();
    // Elements are read before the length is judged, so a bad element is reported ahead of a wrong
    // count. [1, 2] passes this loop and then fails with "invalid length 2".
    for (std::size_t i = 0; i < size && i < 4; ++i) {
      TRY_ASSIGN(auto number, read_number(value[i]));
      *fields[i] = number;
    }
    if (size < 4)
      return fail("invalid length " + std::to_string(size) + ", expected struct RectIn with 4 elements");
    if (size > 4)
      return fail("invalid length " + std::to_string(size) + ", expected fewer elements in array");
    return rect;
  }
  return fail("invalid type: " + describe(value) + ", expected struct RectIn");
}

Result<std::vector<RectIn>> read_rects(const json& value) {
  if (!value.is_array()) return fail("invalid type: " + describe(value) + ", expected a sequence");
  std::vector<RectIn> rects;
  rects.reserve(value.size());
  for (const auto& element : value) {
    // One bad rectangle fails the whole list, so no partial result reaches the caller.
    TRY_ASSIGN(auto rect, read_rect(element));
    rects.push_back(rect);
  }
  return rects;
}

Result<std::vector<std::string>> read_strings(const json& value) {
  if (!value.is_array()) return fail("invalid type: " + describe(value) + ", expected a sequence");
  std::vector<std::string> texts;
  texts.reserve(value.size());
  for (const auto& element : value) {
    TRY_ASSIGN(auto text, read_string(element));
    texts.push_back(std::move(text));
  }
  return texts;
}

}  // namespace wispkins
