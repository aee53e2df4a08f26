#pragma once
// Decoding of a page call's arguments, key by key, with the bridge's rejection texts.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json_readers.h"
#include "base/result.h"
#include "core/app_state.h"

namespace wispkins {

// The arguments object of one call. Every failure reads "invalid args `{key}` for command `{name}`:
// {reason}".
class Args {
 public:
  Args(std::string command, std::string_view text);

  // The value of a required key, read by `reader` (a function from const json& to Result<T>).
  template <class Reader>
  auto get(const std::string& key, Reader reader) const -> decltype(reader(std::declval<const json&>())) {
    if (!parsed_) return fail(invalid(key, parsed_.error()));
    if (!parsed_->is_object()) return fail(invalid(key, missing(key)));
    auto it = parsed_->find(key);
    if (it == parsed_->end()) return fail(invalid(key, missing(key)));
    auto value = reader(*it);
    if (!value) return fail(invalid(key, value.error()));
    return value;
  }

  // The value of a key that may be left out (nothing then); present, it must read like a required one.
  template <class Reader>
  auto optional(const std::string& key, Reader reader) const
      -> Result<std::optional<typename decltype(reader(std::declval<const json&>()))::value_type>> {
    if (parsed_ && parsed_->is_object() && !parsed_->contains(key)) return std::nullopt;
    TRY_ASSIGN(auto value, get(key, reader));
    return value;
  }

 private:
  std::string missing(const std::string& key) const;
  std::string invalid(const std::string& key, const std::string& reason) const;

  std::string command_;
  Result<json> parsed_;
};

// Readers for argument values beyond the exact-type ones of base/json_readers.h.
Result<json> read_any(const json& value);  // any value, passed on as given
Result<RectIn> read_rect(const json& value);
Result<std::vector<RectIn>> read_rects(const json& value);
Result<std::vector<std::string>> read_strings(const json& value);

}  // namespace wispkins
