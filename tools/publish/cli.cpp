/*
 * Sorts the words after a command name into an Args by walking them once against the command's
 * CommandSpec, and holds the number helpers commands use for option values and sizes. parse_args
 * returns at the first bad word and counts the operands after the walk. Commands then read the
 * result through Args::value and Args::flag, which look names up exactly as the spec spells them,
 * dashes included.
 */
#include "cli.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace wispkins::publish {

std::optional<std::string> Args::value(std::string_view option) const {
  auto it = values.find(option);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

Result<Args> parse_args(const CommandSpec& spec, const std::vector<std::string>& argv) {
  Args args;
  auto is_value_option = [&](std::string_view name) {
    return std::ranges::find(spec.value_options, name) != spec.value_options.end();
  };
  auto is_flag_option = [&](std::string_view name) {
    return std::ranges::find(spec.flag_options, name) != spec.flag_options.end();
  };
  bool options_done = false;
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    // "-" alone is an operand (standard input), never an option.
    if (options_done || arg.size() < 2 || arg[0] != '-') {
      args.positionals.push_back(arg);
      continue;
    }
    // The "--" itself is dropped; later words are operands even with a leading "-", so a folder
    // named "-x" can be given.
    if (arg == "--") {
      options_done = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      args.help = true;
      continue;
    }
    std::string name = arg;
    std::optional<std::string> inline_value;
    if (auto eq = arg.find('='); eq != std::string::npos && arg.starts_with("--")) {
      name = arg.substr(0, eq);
      inline_value = arg.substr(eq + 1);
    }
    if (is_flag_option(name)) {
      if (inline_value) return fail("option " + name + " takes no value");
      args.flags.insert(name);
    } else if (is_value_option(name)) {
      std::string value;
      if (inline_value) {
        value = *inline_value;
      } else if (i + 1 < argv.size()) {
        // The next word is taken whatever it looks like, and ++i keeps the loop from reading it
        // again.
        value = argv[++i];
      } else {
        return fail("option " + name + " needs a value");
      }
      if (args.values.contains(name)) return fail("option " + name + " given twice");
      args.values.emplace(name, std::move(value));
    } else {
      return fail("unknown option " + name);
    }
  }
  // Help skips the operand count, so positionals may be empty here and a command must not be run
  // on this result.
  if (args.help) return args;
  const size_t required = spec.operands.size() - spec.optional_operands;
  if (args.positionals.size() < required)
    return fail("missing " + std::string(spec.operands[args.positionals.size()]));
  if (args.positionals.size() > spec.operands.size()) {
    return fail("unexpected operand '" + args.positionals[spec.operands.size()] + "'");
  }
  return args;
}

std::optional<uint64_t> parse_u64(std::string_view text) {
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  uint64_t value = 0;
  // Digits alone can still overflow: 18446744073709551616 is out of range and gives nothing.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string human_size(uint64_t bytes) {
  char buffer[32];
  if (bytes < 1024) {
    std::snprintf(buffer, sizeof buffer, "%llu B", static_cast<unsigned long long>(bytes));
  } else if (bytes < 1024ull * 1024) {
    std::snprintf(buffer, sizeof buffer, "%.1f KB", static_cast<double>(bytes) / 1024.0);
  } else {
    std::snprintf(buffer, sizeof buffer, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  }
  return buffer;
}

}  // namespace wispkins::publish
