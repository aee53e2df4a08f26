/*
 * Builds the request handler of the local update service. GET and HEAD on /v1/manifest go to
 * manifest_answer, which reads the channel's manifest from disk on each request, so a newly
 * published version shows up without a restart. Everything else goes to the directory handler.
 */
#include "serve.h"

#include "base/json_readers.h"
#include "bundle.h"
#include "cli.h"
#include "core/content/manifest.h"

namespace wispkins::publish {
namespace {

httpd::Response manifest_answer(const std::filesystem::path& root, const httpd::Request& request) {
  auto channel = request.param("channel");
  auto content = request.param("content");
  auto shell = request.param("shell");
  if (!channel || !content || !shell)
    return httpd::Response::text(400, "channel, content and shell are required\n");
  auto current = parse_u64(*content);
  if (!current) return httpd::Response::text(400, "content must be a whole number\n");
  // A name that publish would refuse was never published; it never becomes a path either.
  if (!check_channel_name(*channel)) return {204, {}, {}};

  auto text = read_whole_file(root / "channels" / *channel / "manifest.json");
  if (!text) return {204, {}, {}};
  auto value = parse_strict(*text);
  // Bad JSON and a bad manifest both end up as one failed Result, and so as the same 500 answer.
  auto manifest = value ? read_manifest(*value) : Result<Manifest>(fail(value.error()));
  if (!manifest) return httpd::Response::text(500, "the manifest of channel " + *channel + " is damaged\n");
  // The version must be strictly greater: with content=7, a stored 7 gives 204 and a stored 8 goes
  // on to the shell test.
  if (manifest->content_version <= *current || !shell_satisfies(*shell, manifest->min_shell))
    return {204, {}, {}};
  // The stored bytes go out unchanged: they are what was signed and checked at publish time.
  return {200, {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}}, std::move(*text)};
}

}  // namespace

httpd::Handler update_service(std::filesystem::path root) {
  // Must run before root is moved into the lambda below, or it would receive a moved-from path.
  httpd::Handler files = httpd::serve_directory(root);
  return [root = std::move(root), files = std::move(files)](const httpd::Request& request) {
    httpd::Response response;
    if (request.path == "/v1/manifest" && (request.method == "GET" || request.method == "HEAD")) {
      response = manifest_answer(root, request);
    } else {
      response = files(request);
    }
    // Added after both branches so that error and 204 answers carry it as well.
    response.headers.emplace_back("Access-Control-Allow-Origin", "*");
    return response;
  };
}

}  // namespace wispkins::publish
