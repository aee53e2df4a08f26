#include "core/links.h"

#include <curl/curl.h>

#include <array>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

namespace wispkins {
namespace {

// Web address parsing as browsers do it: curl parses and normalises the host and port; scheme, user info,
// path, query and fragment are split and percent-encoded here, because curl's own serialisation differs from
// the browsers' on exactly the URLs pages compare (host case, default ports, a "/" added to an empty path,
// "scheme:///path" read as a host, and no support for URLs without "//").

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if (d < (k == 1 ? lo : 0x80) || d > (k == 1 ? hi : 0xBF)) return false;
    }
    i += len;
  }
  return true;
}

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

bool needs_encoding(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c >= 0x7F) return true;
  if (set == EncodeSet::C0Control) return false;
  const std::string_view fragment = " \"<>`";
  const std::string_view query = " \"#<>";
  const std::string_view path = " \"#<>?`{}";
  const std::string_view userinfo = " \"#<>?`{}/:;=@[\\]^|";
  switch (set) {
    case EncodeSet::Fragment:
      return fragment.find(static_cast<char>(c)) != std::string_view::npos;
    case EncodeSet::Query:
      return query.find(static_cast<char>(c)) != std::string_view::npos;
    case EncodeSet::SpecialQuery:
      return c == '\'' || query.find(static_cast<char>(c)) != std::string_view::npos;
    case EncodeSet::Path:
      return path.find(static_cast<char>(c)) != std::string_view::npos;
    case EncodeSet::Userinfo:
      return userinfo.find(static_cast<char>(c)) != std::string_view::npos;
    case EncodeSet::C0Control:
      break;
  }
  return false;
}

std::string percent_encode(std::string_view text, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (needs_encoding(c, set)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

std::optional<std::string_view> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "ftp") return "21";
  return std::nullopt;
}

bool single_dot(std::string_view s) { return s == "." || lower(s) == "%2e"; }
bool double_dot(std::string_view s) {
  const std::string l = lower(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// A path that starts with "/" (or is empty): dot segments resolved, then encoded segment by segment.
std::string serialise_path(std::string_view path, bool special) {
  if (path.empty()) return special ? "/" : "";
  std::vector<std::string> segments;
  std::string_view rest = path.substr(1);
  for (;;) {
    const size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    const bool last = slash == std::string_view::npos;
    if (double_dot(segment)) {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(percent_encode(segment, EncodeSet::Path));
    }
    if (last) break;
    rest = rest.substr(slash + 1);
  }
  std::string out;
  for (const auto& s : segments) out += "/" + s;
  return out;
}

struct CurlUrlDeleter {
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
};

std::optional<std::string> curl_part(CURLU* h, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(h, part, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

bool forbidden_host_char(char c) {
  static constexpr std::string_view kForbidden = std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17);
  return kForbidden.find(c) != std::string_view::npos;
}

// An opaque host (of a scheme browsers know nothing about) is kept as written, case and escapes included;
// curl would decode escapes and rewrite number forms as IPv4 addresses.
Result<std::string> serialise_opaque_host_port(std::string_view host_port, const std::string& original) {
  auto not_url = [&] { return fail("\"" + original + "\" is not a valid URL"); };
  const size_t colon = host_port.find(':');
  const std::string_view host = host_port.substr(0, colon);
  for (char c : host) {
    if (forbidden_host_char(c)) return not_url();
  }
  std::string out = percent_encode(host, EncodeSet::C0Control);
  if (colon != std::string_view::npos) {
    const std::string_view port = host_port.substr(colon + 1);
    unsigned long value = 0;
    for (char c : port) {
      if (!is_ascii_digit(c)) return not_url();
      value = value * 10 + static_cast<unsigned long>(c - '0');
      if (value > 65535) return not_url();
    }
    if (!port.empty()) out += ":" + std::to_string(value);
  }
  if (host.empty() && colon != std::string_view::npos) return not_url();
  return out;
}

// Host and port through curl: validation, percent-decoding, IPv4 number forms, IPv6 compression, port range.
Result<std::string> serialise_host_port(const std::string& scheme, std::string_view host_port, bool special,
                                        const std::string& original) {
  if (!special && !host_port.starts_with("[")) return serialise_opaque_host_port(host_port, original);
  auto not_url = [&] { return fail("\"" + original + "\" is not a valid URL"); };
  std::unique_ptr<CURLU, CurlUrlDeleter> h(curl_url());
  if (!h) return fail("out of memory");
  const std::string probe = scheme + "://" + std::string(host_port) + "/";
  if (curl_url_set(h.get(), CURLUPART_URL, probe.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return not_url();
  if (curl_part(h.get(), CURLUPART_ZONEID)) return not_url();
  auto host = curl_part(h.get(), CURLUPART_HOST);
  if (!host || host->empty()) return not_url();

  std::string out;
  if (host->front() == '[') {
    out = *host;  // curl has already compressed the address
  } else {
    for (char c : *host) {
      if (forbidden_host_char(c) || c == '%' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return not_url();
    }
    out = lower(*host);
  }
  if (auto port = curl_part(h.get(), CURLUPART_PORT); port && port != default_port(scheme)) out += ":" + *port;
  return out;
}

// A WHATWG-style scheme: an ASCII letter, then letters, digits, "+", "-", ".", then ":".
std::optional<size_t> scheme_end(std::string_view text) {
  if (text.empty() || !is_ascii_alpha(text[0])) return std::nullopt;
  for (size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') return i;
    if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  return std::nullopt;
}

// Leading and trailing controls and spaces go, and tabs and newlines anywhere, as browsers do.
std::string preprocess(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
  std::string out;
  for (char c : text.substr(begin, end - begin)) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

const std::array<std::string_view, 4> kOpenableSchemes = {"http", "https", "mailto", "tel"};

}  // namespace

Result<std::string> normalize_url(const std::string& text) {
  auto not_url = [&] { return fail("\"" + text + "\" is not a valid URL"); };
  if (!valid_utf8(text)) return fail("the text is not a valid URL");
  std::string input = preprocess(text);
  const auto colon = scheme_end(input);
  if (!colon) return not_url();
  const std::string scheme = lower(std::string_view(input).substr(0, *colon));
  const bool special = is_special(scheme);
  std::string rest = input.substr(*colon + 1);

  // Fragment, then query; the rest is authority and path.
  std::optional<std::string> fragment, query;
  if (const size_t hash = rest.find('#'); hash != std::string::npos) {
    fragment = rest.substr(hash + 1);
    rest.resize(hash);
  }
  if (const size_t q = rest.find('?'); q != std::string::npos) {
    query = rest.substr(q + 1);
    rest.resize(q);
  }
  if (special) {
    for (char& c : rest) {
      if (c == '\\') c = '/';
    }
  }

  std::string out = scheme + ":";
  std::optional<std::string> authority;
  std::string path;
  if (scheme == "file") {
    // Only what a file address looks like matters here: "file:" with any slashes means a local path.
    if (rest.starts_with("//")) {
      const size_t slash = rest.find('/', 2);
      authority = rest.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
      path = slash == std::string::npos ? "" : rest.substr(slash);
    } else {
      authority = "";
      path = rest.starts_with("/") ? rest : "/" + rest;
    }
    if (lower(*authority) == "localhost") authority = "";
  } else if (special) {
    // Any number of slashes (or none) leads to the host of a web address.
    const size_t host_start = rest.find_first_not_of('/');
    if (host_start == std::string::npos) return not_url();
    const size_t slash = rest.find('/', host_start);
    authority = rest.substr(host_start, slash == std::string::npos ? std::string::npos : slash - host_start);
    path = slash == std::string::npos ? "" : rest.substr(slash);
  } else if (rest.starts_with("//")) {
    const size_t slash = rest.find('/', 2);
    authority = rest.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
    path = slash == std::string::npos ? "" : rest.substr(slash);
  } else {
    path = rest;
  }

  if (authority) {
    out += "//";
    std::string_view host_port = *authority;
    if (const size_t at = host_port.rfind('@'); at != std::string_view::npos) {
      const std::string_view userinfo = host_port.substr(0, at);
      host_port = host_port.substr(at + 1);
      const size_t sep = userinfo.find(':');
      const std::string user = percent_encode(userinfo.substr(0, sep), EncodeSet::Userinfo);
      const std::string password =
          sep == std::string_view::npos ? "" : percent_encode(userinfo.substr(sep + 1), EncodeSet::Userinfo);
      if (!user.empty() || !password.empty()) {
        out += user;
        if (!password.empty()) out += ":" + password;
        out += "@";
      }
      if (host_port.empty()) return not_url();
    }
    if (!host_port.empty()) {
      auto host = serialise_host_port(scheme, host_port, special, text);
      if (!host) return host;
      out += *host;
    } else if (special && scheme != "file") {
      return not_url();
    }
  }

  if (authority || path.starts_with("/")) {
    std::string serialised = serialise_path(path, special);
    // Without a host, a path beginning with "//" would read back as one.
    if (!authority && serialised.starts_with("//")) out += "/.";
    out += serialised;
  } else {
    out += percent_encode(path, EncodeSet::C0Control);
  }
  if (query) out += "?" + percent_encode(*query, special ? EncodeSet::SpecialQuery : EncodeSet::Query);
  if (fragment) out += "#" + percent_encode(*fragment, EncodeSet::Fragment);
  return out;
}

void on_deep_link(Host& host, AppState& state, const std::string& home_label, const std::string& urls_json) {
  auto parsed = parse_strict(urls_json);
  if (!parsed || !parsed->is_array()) return;
  std::vector<std::string> urls;
  for (const json& element : *parsed) {
    if (!element.is_string()) return;
    auto url = normalize_url(element.get<std::string>());
    if (!url) return;
    urls.push_back(std::move(*url));
  }
  if (urls.empty()) return;
  const std::string first = urls.front();
  state.deep_link.set(std::move(urls));
  (void)host.emit_to(home_label, "auth-callback", json(first));
}

void install_deep_link_listener(Host& host, AppState& state, const std::string& home_label) {
  // The listener keeps the label it was installed with, like the tray handlers.
  host.set_deep_link_handler([&host, &state, label = home_label](const std::string& urls_json) {
    try {
      on_deep_link(host, state, label, urls_json);
    } catch (...) {
      // A malformed notification is dropped; nothing may escape into the host's event loop.
    }
  });
}

Status open_external(Host& host, const std::string& url) {
  // Pages may only send the user to the web, mail or phone; anything else (local files, other applications'
  // schemes, scripts) could act on the user's machine on a page's behalf.
  const std::string input = preprocess(url);
  const auto colon = scheme_end(input);
  const std::string refusal = "refusing to open \"" + url + "\": only http, https, mailto and tel links can be opened";
  if (!colon) return fail(refusal + " (it has no scheme)");
  const std::string scheme = lower(std::string_view(input).substr(0, *colon));
  bool allowed = false;
  for (auto s : kOpenableSchemes) allowed = allowed || s == scheme;
  if (!allowed) return fail(refusal + " (its scheme is \"" + scheme + "\")");
  auto normalised = normalize_url(url);
  if (!normalised) return fail("refusing to open \"" + url + "\": it is not a valid URL");
  // What was checked is what is opened: the opener gets the normalised text, whose scheme leads it.
  return host.open_url(*normalised);
}

}  // namespace wispkins
