/*
 * Handles paths purely as text: join() glues its parts and leaves the cleaning to normalize(),
 * while extname() works on what basename() returns. Since ".." is resolved without asking the file
 * system, the result can differ from where a symbolic link would lead.
 */
#include "core/bridge/paths.h"

namespace wispkins::paths {
namespace {

// Stops at one character so that the root survives: "///" becomes "/".
std::string_view trim_trailing_separators(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

std::string normalize(std::string_view path) {
  if (path.empty()) return ".";
  const bool absolute = path.front() == '/';
  const bool trailing = path.back() == '/';
  std::vector<std::string_view> kept;
  std::size_t start = 0;
  // `<=` lets a path ending in "/" yield one last empty segment, which is skipped; `end + 1` then
  // ends the loop.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    if (segment == "..") {
      // "a/../../b" drops "a", keeps the second ".." and gives "../b"; "/../b" gives "/b".
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!absolute) {
        kept.push_back(segment);  // a relative path may climb above its start; the root may not
      }
    } else if (!segment.empty() && segment != ".") {
      kept.push_back(segment);
    }
    start = end + 1;
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  // Only relative paths get here empty; "a/../" gives "." without its trailing separator.
  if (out.empty()) return ".";
  if (trailing && out != "/") out += '/';
  return out;
}

std::string join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    // A later part with a leading "/" does not restart the path: "a" and "/b" give "a/b".
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return normalize(joined);
}

std::string basename(std::string_view path, std::string_view ext) {
  path = trim_trailing_separators(path);
  if (path == "/") return "";
  const std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (!ext.empty() && name.size() > ext.size() && name.ends_with(ext)) name.remove_suffix(ext.size());
  return std::string(name);
}

std::string dirname(std::string_view path) {
  if (path.empty()) return ".";
  path = trim_trailing_separators(path);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  std::string_view dir = path.substr(0, slash);
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  // For "/a" the only slash is at 0, so the empty rest means the root.
  return dir.empty() ? "/" : std::string(dir);
}

std::string extname(std::string_view path) {
  const std::string name = basename(path);
  const std::size_t dot = name.rfind('.');
  // "a.tar.gz" gives ".gz" and ".profile" gives ""; ".." needs its own test because its last dot
  // is at 1.
  if (dot == std::string::npos || dot == 0 || name == "..") return "";
  return name.substr(dot);
}

bool is_absolute(std::string_view path) {
  return path.starts_with('/');
}

}  // namespace wispkins::paths
