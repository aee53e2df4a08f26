/*
 * Builds one URL string from fuzz input, choosing each piece from a fixed pool and appending it
 * from left to right. All choices come from the same `Input`, so adding, removing or moving one,
 * or resizing a pool, changes what a kept input builds.
 */
#pragma once
// URLs assembled from parts that each carry a known trap: odd schemes and separators, user info, IPv4 and
// IPv6 hosts in unusual notations, international names, ports out of range, dot segments and escapes.
#include <string>

#include "fuzz_input.h"

namespace wispkins::fuzz {

inline std::string url_from_parts(Input& in) {
  std::string out = in.pick<std::string>({"", " ", "\t", "\x01"});
  out += in.pick<std::string>({"http", "https", "HTTP", "file", "mailto", "tel", "javascript", "wispkins",
                               "ws", "a+b-c.d", "1x", "data", "blob", "ftp", "wfcontent"});
  out += in.pick<std::string>({"://", ":", ":/", ":\\\\", ":///", ":////", "://\t", ":/\\"});
  if (in.below(4) == 0) out += in.pick<std::string>({"user@", "u:p@", ":@", "@", "a%zz:b@", "us er:p@ss@"});
  out += in.pick<std::string>({"example.com",
                               "EXAMPLE.com.",
                               "127.0.0.1",
                               "[::1]",
                               "[::ffff:1.2.3.4]",
                               "0x7f.1",
                               "0177.0.0.1",
                               "4294967295",
                               "4294967296",
                               "1.2.3",
                               "xn--nxasmq6b",
                               "b\xc3\xbc"
                               "cher.de",
                               "%41.com",
                               "a b",
                               "",
                               "999.1.1.1",
                               "[1:2:3:4:5:6:7:8:9]",
                               "[::",
                               "a<b",
                               "\xef\xbc\x8e",
                               "localhost",
                               "xn--",
                               "ex%00ample"});
  // 65535 is the highest port that fits 16 bits and 65536 the first that does not.
  if (in.flag())
    out += in.pick<std::string>({":", ":80", ":443", ":8080", ":65535", ":65536", ":0x1", ":-1", ":00080"});
  // `n` is drawn once, before the first turn; drawing it in the condition would use up input on
  // every pass.
  for (size_t i = 0, n = in.below(5); i < n; ++i) {
    out += in.pick<std::string>({"/", "\\", "//"});
    out += in.pick<std::string>({"a", ".", "..", "%2e", "%2E%2e", ".%2E", "a b", "\xc3\xa9", "", "c:", "x?y",
                                 "%", "%zz", "~", "{}", "\x7f"});
  }
  if (in.flag()) out += "?" + in.pick<std::string>({"", "a=1&b=2", "a b", "'\"<>", "%", "\xc3\xa9", "#"});
  if (in.flag()) out += "#" + in.pick<std::string>({"", "f", "a b", "`", "\xc3\xa9", "#"});
  // Raw bytes reach what no pool holds; they extend whichever part came last, be it port, path,
  // query or fragment.
  if (in.below(6) == 0) out += in.bytes(4);
  return out;
}

}  // namespace wispkins::fuzz
