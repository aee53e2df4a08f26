#pragma once
// `wispkins-publish new DIR`: a typed, minimal familiar to start from.
#include "commands.h"

namespace wispkins::publish {

extern const std::string_view new_help;
Outcome run_new(const Args& args);

}  // namespace wispkins::publish
