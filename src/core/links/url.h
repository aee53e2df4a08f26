#pragma once
// URLs read and written the way browsers do: the URL Standard's parser (without a base URL), its host parser
// (IDNA, IPv4 number forms, IPv6, opaque hosts) and its serialiser.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace wispkins {

struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialised: a domain in ASCII, "1.2.3.4", "[::1]" or an opaque host
  std::optional<uint16_t> port;     // absent for the scheme's default port
  bool has_opaque_path = false;     // "mailto:x": the path is one text, not segments
  std::string opaque_path;
  std::vector<std::string> path;  // segments, when the path is not opaque
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // The standard serialisation (what a browser's href gives).
  std::string href() const;
};

// Parses an absolute URL; the error names the text.
Result<Url> parse_url(std::string_view text);

// The host parser on its own: a host as written in a URL, percent-escapes included. Special schemes' hosts
// are domains or IP addresses; other schemes' hosts are opaque.
Result<std::string> parse_host(std::string_view text, bool special);

}  // namespace wispkins
