// wispkins-publish: makes, checks, lays out and serves signed content versions.
#include <sodium.h>

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "cli.h"
#include "commands.h"

namespace wispkins::publish {
namespace {

constexpr std::string_view tool = "wispkins-publish";

// The {commands} marker must stay on a line of its own, because print_command_list replaces it and
// its line break together.
constexpr std::string_view top_help = R"(Usage: wispkins-publish COMMAND [ARGS...]

Makes and serves signed content versions for the Wispkins shell.

Commands:
{commands}
Run 'wispkins-publish COMMAND --help' for the details of one command.

Exit status: 0 success, 1 failure, 2 usage error.
)";

void print_command_list(std::ostream& out, const std::vector<CommandSpec>& specs) {
  std::string text(top_help);
  std::string list;
  for (const auto& spec : specs) {
    std::string line = "  " + std::string(spec.name);
    // Pads so the summaries start at column 12: "  new" is 5 characters and gains 7 spaces. A name
    // over 10 characters would be cut here, and one of exactly 10 would touch its summary.
    line.resize(12, ' ');
    list += line + std::string(spec.summary) + "\n";
  }
  // Length 11 is the 10 characters of the marker plus its line break, since the last list entry
  // already ends in one.
  text.replace(text.find("{commands}"), 11, list);
  out << text;
}

// An empty command means the error came before a command was recognised, so both the prefix and
// the hint name the tool alone.
int usage_error(std::string_view command, const std::string& message) {
  std::cerr << tool;
  if (!command.empty()) std::cerr << ' ' << command;
  std::cerr << ": " << message << "\n";
  std::cerr << "Try '" << tool;
  if (!command.empty()) std::cerr << ' ' << command;
  std::cerr << " --help'.\n";
  return exit_usage;
}

int run(int argc, char** argv) {
  const std::vector<Command>& commands = all_commands();
  std::vector<CommandSpec> specs;
  for (const auto& command : commands) specs.push_back(command.spec);

  if (argc < 2) return usage_error("", "missing command");
  std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    // Only the word help takes a topic: "help new" has argc 3 and prints that command's help,
    // while "--help new" falls through to the full list.
    if (name == "help" && argc > 2) {
      for (const auto& command : commands) {
        if (command.spec.name == argv[2]) {
          std::cout << command.spec.help;
          return exit_ok;
        }
      }
      return usage_error("", std::string("unknown command '") + argv[2] + "'");
    }
    print_command_list(std::cout, specs);
    return exit_ok;
  }
  for (const auto& command : commands) {
    if (command.spec.name != name) continue;
    // The argc check above keeps this range valid; with argc 2 it is empty, and "new fam" yields
    // just "fam".
    std::vector<std::string> rest(argv + 2, argv + argc);
    auto args = parse_args(command.spec, rest);
    if (!args) return usage_error(name, args.error());
    if (args->help) {
      std::cout << command.spec.help;
      return exit_ok;
    }
    // Must precede command.run, as libsodium has to be initialised before use. A repeated call
    // returns 1, so only negative values count as failure. Help has already returned by now and
    // doesn't depend on it.
    if (sodium_init() < 0) {
      std::cerr << tool << ": cannot initialise the signature library\n";
      return exit_failure;
    }
    Outcome outcome = command.run(*args);
    if (!outcome.message.empty()) {
      std::cerr << tool << ' ' << name << ": " << outcome.message << "\n";
      if (outcome.code == exit_usage) std::cerr << "Try '" << tool << ' ' << name << " --help'.\n";
    }
    return outcome.code;
  }
  return usage_error("", "unknown command '" + name + "'");
}

}  // namespace
}  // namespace wispkins::publish

int main(int argc, char** argv) {
  try {
    return wispkins::publish::run(argc, argv);
  } catch (const std::exception& error) {
    // Turns an escaped standard exception into a message and the documented failure status instead
    // of std::terminate.
    std::cerr << "wispkins-publish: " << error.what() << "\n";
    return wispkins::publish::exit_failure;
  }
}
