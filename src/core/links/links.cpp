#include "core/links/links.h"

#include <array>
#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_readers.h"
#include "core/config.h"
#include "core/links/url.h"

namespace wispkins {
namespace {

bool is_ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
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
  auto url = parse_url(text);
  if (!url) return fail(url.error());
  return url->href();
}

void on_deep_link(Host& host, AppState& state, const std::string& home_label, const std::string& urls_json) {
  auto parsed = parse_strict(urls_json);
  if (!parsed || !parsed->is_array()) return;
  std::vector<Url> urls;
  for (const json& element : *parsed) {
    if (!element.is_string()) return;
    auto url = parse_url(element.get<std::string>());
    if (!url) return;
    urls.push_back(std::move(*url));
  }
  // The shell handles wispkins: links only, but any local program can hand it a URI (a second launch, the
  // desktop's open call): anything else, a loopback sign-in callback look-alike above all, is not a sign-in.
  std::vector<std::string> links;
  for (const Url& url : urls) {
    if (url.scheme == config::kDeepLinkScheme) {
      links.push_back(url.href());
      continue;
    }
    // Only the scheme is printed: the rest is whatever the sender chose.
    const std::string line = "[links] dropped a \"" + url.scheme + "\" link: only " +
                             std::string(config::kDeepLinkScheme) + ": links are taken\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  if (links.empty()) return;
  const std::string first = links.front();
  state.deep_link.set(std::move(links));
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
  const std::string refusal =
      "refusing to open \"" + url + "\": only http, https, mailto and tel links can be opened";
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
