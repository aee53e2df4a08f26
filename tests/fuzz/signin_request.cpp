// The sign-in callback's request line: the callback URL is always the loopback origin followed by the
// request target, as valid UTF-8 without white space, whatever bytes the browser (or anyone) sent.
#include "base/json_readers.h"
#include "core/links/signin.h"
#include "fuzz_input.h"

namespace {

const std::string kOrigin = "http://127.0.0.1:17385";

std::string request_from_parts(wispkins::fuzz::Input& in, std::string& target) {
  const std::vector<std::string> gaps = {" ",    "  ",      "\t", "\xc2\xa0", "\xe3\x80\x80", "\xe2\x80\xa8",
                                         "\x0b", "\xc2\x85"};
  target = in.pick<std::string>({"/callback?code=abc&state=1", "/", "/%20x", "http://evil/x", "/\xc3\xa9",
                                 "/a#f", "*", "/\xed\xa0\x80", "/\xff", "/cb?x=\"'<>"});
  std::string out = in.pick<std::string>({"GET", "POST", "", "G\xc3\xa9T"});
  out += in.pick(gaps) + target;
  const bool version = in.flag();
  if (version) out += in.pick(gaps) + in.pick<std::string>({"HTTP/1.1", "HTTP/1.0", "x y z"});
  const std::string ending = in.pick<std::string>({"\r\n", "\n", "\r", "", "\r\r\n"});
  out += ending;
  if (in.flag()) {
    out += "Host: 127.0.0.1:17385\r\n\r\n";
    // With nothing in between, the header runs on from the target and becomes part of it.
    if (!version && ending.empty()) target += "Host:";
  }
  return out;
}

bool plain_target(const std::string& target) {
  // Targets the pool marks as plain: valid UTF-8 without any white space.
  return target.find_first_of(" \t") == std::string::npos && target.find('\xff') == std::string::npos &&
         target.find("\xed\xa0\x80") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  wispkins::fuzz::Input in(data, size);
  std::string target;
  const bool structured = in.flag();
  std::string request = structured ? request_from_parts(in, target) : in.rest();
  if (request.size() > 8192) request.resize(8192);

  const std::string url = wispkins::callback_url_from_request(request);
  FUZZ_CHECK(url.starts_with(kOrigin));
  FUZZ_CHECK(url.size() > kOrigin.size());
  // Valid UTF-8: a strict JSON dump throws on anything else.
  FUZZ_CHECK(wispkins::json(url).dump().size() >= url.size() + 2);
  FUZZ_CHECK(url.find_first_of(" \t\r\n\v\f") == std::string::npos);
  if (structured && plain_target(target) && !request.starts_with(target)) {
    // The method came first, so the target is the second piece.
    const bool has_method = !request.empty() && request[0] != ' ' && request[0] != '\t' &&
                            !request.starts_with("\xc2\xa0") && !request.starts_with("\xe3\x80\x80") &&
                            !request.starts_with("\xe2\x80\xa8") && request[0] != '\x0b' &&
                            !request.starts_with("\xc2\x85");
    // A target without its leading "/" gets one, so that it cannot name another host.
    if (has_method) FUZZ_CHECK(url == kOrigin + (target.starts_with("/") ? "" : "/") + target);
  }
  return 0;
}
