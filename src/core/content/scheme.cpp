#include "core/content/scheme.h"

#include <optional>
#include <string>

#include "core/content/store.h"

namespace wispkins {
namespace {

SchemeResponse answer(int status, std::string content_type, std::string body) {
  SchemeResponse response;
  response.status = status;
  response.headers = {{"Content-Type", std::move(content_type)}, {"Access-Control-Allow-Origin", "*"}};
  response.body = std::move(body);
  return response;
}

std::string content_type(std::string_view relative) {
  size_t dot = relative.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? relative : relative.substr(dot + 1);
  if (ext == "html") return "text/html";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "json") return "application/json";
  if (ext == "wasm") return "application/wasm";
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "woff") return "font/woff";
  if (ext == "woff2") return "font/woff2";
  if (ext == "glb") return "model/gltf-binary";
  return "application/octet-stream";
}

// The path relative to the version directory, exactly as received apart from the cut query and leading
// slashes.
std::string relative_path(std::string_view path) {
  if (size_t cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  size_t start = path.find_first_not_of('/');
  if (start == std::string_view::npos) return "index.html";
  return std::string(path.substr(start));
}

bool has_parent_segment(std::string_view relative) {
  size_t start = 0;
  while (true) {
    size_t slash = relative.find('/', start);
    if (relative.substr(start, slash == std::string_view::npos ? slash : slash - start) == "..") return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

// active gives the active version directory as text, or nothing.
template <typename ActiveDir>
SchemeResponse respond(std::string_view path, ActiveDir active) {
  const std::string relative = relative_path(path);
  if (has_parent_segment(relative)) return answer(403, "text/plain", "forbidden");
  std::optional<std::string> file = active();
  if (!file) return answer(503, "text/plain", "no content");
  // A NUL would cut the name short at the system call and read a different file.
  if (relative.find('\0') != std::string::npos) return answer(404, "text/plain", "not found");
  // The directory joined with a relative path that never starts with "/" (see relative_path).
  if (!file->empty() && file->back() != '/') *file += '/';
  *file += relative;
  std::optional<std::string> bytes = read_file_bytes(file->c_str());
  if (!bytes) return answer(404, "text/plain", "not found");
  return answer(200, content_type(relative), std::move(*bytes));
}

}  // namespace

SchemeResponse content_response(const std::optional<std::filesystem::path>& active, std::string_view path) {
  return respond(path, [&]() -> std::optional<std::string> {
    if (!active) return std::nullopt;
    return active->native();
  });
}

SchemeResponse serve_content(Host& host, const std::string& path) {
  // The state file is looked up only for paths that get that far, so a refused path touches nothing.
  return respond(path, [&] { return active_dir_text(host); });
}

std::string scheme_request_path(std::string_view url) {
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return "/";
  const std::string_view rest = url.substr(scheme_end + 3);
  const size_t path_start = rest.find_first_of("/?#");
  if (path_start == std::string_view::npos) return "/";
  std::string path(rest.substr(path_start));
  if (path[0] != '/') path.insert(0, "/");
  return path;
}

}  // namespace wispkins
