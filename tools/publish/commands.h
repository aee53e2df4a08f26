#pragma once
// The tool's commands: each one a spec for its arguments and a function that runs it.
#include <functional>
#include <string>
#include <vector>

#include "cli.h"

namespace wispkins::publish {

// What a command ends with: an exit code and, unless it succeeded, the message for standard error.
struct Outcome {
  int code = exit_ok;
  std::string message;
};

inline Outcome succeeded() {
  return {};
}
inline Outcome failed(std::string message) {
  return {exit_failure, std::move(message)};
}
inline Outcome misused(std::string message) {
  return {exit_usage, std::move(message)};
}

struct Command {
  CommandSpec spec;
  std::function<Outcome(const Args&)> run;
};

const std::vector<Command>& all_commands();

}  // namespace wispkins::publish
