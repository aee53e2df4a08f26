// The publisher's side: the update service reads a channel's stored manifest for every request, and the
// names it lets into a version must reach the shell unchanged. A channel manifest close to valid and a
// request close to the page's are built from the input; the answer must be 400, 204, a 500 naming the damaged
// channel, or the stored bytes of a manifest the asking shell should take.
#include <fstream>

#include "base/json_readers.h"
#include "core/content/manifest.h"
#include "core/content/scheme.h"
#include "fuzz_input.h"
#include "publish/bundle.h"
#include "publish/cli.h"
#include "publish/serve.h"

namespace {

namespace fs = std::filesystem;
using wispkins::fuzz::Input;

std::string manifest_text(Input& in) {
  if (in.below(6) == 0) return in.bytes(40);
  std::string out = "{";
  out += in.pick<std::string>({"\"contentVersion\":3", "\"contentVersion\":0", "\"contentVersion\":-1",
                               "\"contentVersion\":\"3\"", "\"contentVersion\":18446744073709551615", ""});
  if (in.flag())
    out += in.pick<std::string>({",\"minShell\":\"0.2.0\"", ",\"minShell\":\"9\"", ",\"minShell\":1"});
  out += in.pick<std::string>(
      {",\"files\":[]", ",\"files\":[{\"path\":\"a\",\"sha256\":\"00\"}]", ",\"files\":{}", ""});
  if (in.flag()) out += ",\"contentVersion\":4";
  return out + "}";
}

std::string query_value(Input& in, const std::vector<std::string>& options) {
  return in.below(5) == 0 ? wispkins::fuzz::json_quoted(in.bytes(5)) : in.pick(options);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const fs::path root = wispkins::fuzz::scratch_dir() / "service";
  const std::string stored = manifest_text(in);
  fs::create_directories(root / "channels" / "stable");
  std::ofstream(root / "channels" / "stable" / "manifest.json", std::ios::binary | std::ios::trunc) << stored;

  wispkins::httpd::Request request;
  request.method = "GET";
  request.path = "/v1/manifest";
  const std::string channel =
      query_value(in, {"stable", "beta", "../stable", "stable/", ".", "", "st%61ble"});
  const std::string content = query_value(in, {"0", "2", "3", "-1", "x", "18446744073709551616", ""});
  const std::string shell = query_value(in, {"0.2.0", "0.1", "", "99"});
  if (in.below(8) != 0) request.query.emplace_back("channel", channel);
  if (in.below(8) != 0) request.query.emplace_back("content", content);
  if (in.below(8) != 0) request.query.emplace_back("shell", shell);

  const auto response = wispkins::publish::update_service(root)(request);
  FUZZ_CHECK(response.status == 200 || response.status == 204 || response.status == 400 ||
             response.status == 500);
  if (response.status == 200) {
    FUZZ_CHECK(response.body == stored);
    FUZZ_CHECK(channel == "stable");
    auto value = wispkins::parse_strict(stored);
    FUZZ_CHECK(value.has_value());
    auto manifest = wispkins::read_manifest(*value);
    FUZZ_CHECK(manifest.has_value());
    auto current = wispkins::publish::parse_u64(content);
    FUZZ_CHECK(current.has_value() && manifest->content_version > *current);
    FUZZ_CHECK(wispkins::shell_satisfies(shell, manifest->min_shell));
  }
  if (response.status == 500) FUZZ_CHECK(response.body.find("channel " + channel) != std::string::npos);

  // A name the publisher lets into a version is one the shell stores and serves under that very name.
  const std::string name = in.rest();
  if (wispkins::publish::check_content_path(name)) {
    wispkins::Manifest m;
    m.files.push_back({name, std::string(64, '0'), 0});
    FUZZ_CHECK(wispkins::check_manifest_files(m).has_value());
    FUZZ_CHECK(name.find_first_of("?#%\\") == std::string::npos && !name.starts_with("/"));
    const auto served = wispkins::content_response(std::nullopt, "/" + name);
    FUZZ_CHECK(served.status == 503);  // past the ".." refusal: the path is one the scheme looks up
  }
  return 0;
}
