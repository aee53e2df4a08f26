#pragma once
// Argument reading shared by every command of the publisher tool.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace wispkins::publish {

// Exit codes of the tool.
inline constexpr int exit_ok = 0;
inline constexpr int exit_failure = 1;
inline constexpr int exit_usage = 2;

struct CommandSpec {
  std::string_view name;
  std::string_view summary;                     // one line for the command list
  std::string_view help;                        // full text of `CMD --help`
  std::vector<std::string_view> operands;       // names of the operands, all required
  size_t optional_operands = 0;                 // how many trailing operands may be left out
  std::vector<std::string_view> value_options;  // "--key VALUE" or "--key=VALUE"
  std::vector<std::string_view> flag_options;   // "--force"
};

struct Args {
  std::vector<std::string> positionals;
  std::map<std::string, std::string, std::less<>> values;
  std::set<std::string, std::less<>> flags;
  bool help = false;

  std::optional<std::string> value(std::string_view option) const;
  bool flag(std::string_view option) const { return flags.contains(option); }
};

// Reads the arguments after the command name; the error text is a usage error.
Result<Args> parse_args(const CommandSpec& spec, const std::vector<std::string>& argv);

// Reads a decimal unsigned 64-bit number: digits only, nothing else.
std::optional<uint64_t> parse_u64(std::string_view text);

// "812 B", "4.1 KB", "12.0 MB".
std::string human_size(uint64_t bytes);

}  // namespace wispkins::publish
