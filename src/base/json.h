#pragma once
// The one JSON type of the shell and its seam.
#include <nlohmann/json.hpp>

namespace wispkins {

// Insertion-ordered, so replies and events keep the member order the shell builds them in.
using json = nlohmann::ordered_json;

}  // namespace wispkins
