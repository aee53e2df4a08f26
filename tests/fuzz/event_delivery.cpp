// The script that hands one window its events: whatever the labels, event names and payloads (URLs that a web
// page or another local program chose among them), the batch travels as one double-quoted string literal that
// decodes, as a script engine reads it, back to exactly that window's events in order, and the script around
// the literal keeps its fixed shape. Nothing in a payload can end the literal and run as code in the world of
// the bridge's message handler.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_readers.h"
#include "core/bridge/protocol.h"
#include "fuzz_input.h"

namespace {

constexpr std::string_view kHead = "typeof __wispkinsDeliver==='function'&&__wispkinsDeliver(\"";
constexpr std::string_view kTail = "\")";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Reads a double-quoted literal's body from the start of `text` the way a script engine does, up to its
// closing quote; `end` is the position just after that quote. Nothing when the literal is not well formed: a
// raw line break, a malformed escape, or no closing quote.
std::optional<std::string> read_literal(std::string_view text, size_t& end) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      end = i + 1;
      return out;
    }
    if (c == '\n' || c == '\r') return std::nullopt;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= text.size()) return std::nullopt;
    switch (const char e = text[i]) {
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'v':
        out += '\v';
        break;
      case '0':
        out += '\0';
        break;
      case 'x':
      case 'u': {
        const size_t digits = e == 'x' ? 2 : 4;
        if (i + digits >= text.size()) return std::nullopt;
        uint32_t value = 0;
        for (size_t k = 1; k <= digits; ++k) {
          const int h = hex_value(text[i + k]);
          if (h < 0) return std::nullopt;
          value = value * 16 + static_cast<uint32_t>(h);
        }
        i += digits;
        append_utf8(out, value);
        break;
      }
      case '\n':
      case '\r':
        return std::nullopt;  // a line continuation: never written, and it would drop bytes
      default:
        out += e;  // \" \\ \' and every other character stand for themselves
    }
  }
  return std::nullopt;
}

std::string dump_replacing(const wispkins::json& value) {
  return value.dump(-1, ' ', false, wispkins::json::error_handler_t::replace);
}

std::string text_from(wispkins::fuzz::Input& in, const std::vector<std::string>& pool, size_t max_bytes) {
  return in.flag() ? in.pick(pool) : in.bytes(max_bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  wispkins::fuzz::Input in(data, size);
  const std::string label = text_from(in, {"main", "overlay-1", "", "\"", "ma\\in"}, 12);
  // Texts that end literals, scripts or lines in one language or another.
  const std::vector<std::string> tricky = {"http://127.0.0.1:17385/cb?code=\");alert(1);//",
                                           "wispkins://x\\",
                                           "\\\"",
                                           "\\u0022",
                                           "</script>",
                                           "\xe2\x80\xa8\xe2\x80\xa9",
                                           "a\nb\rc",
                                           std::string("nul\0byte", 8),
                                           "\xff\xfe",
                                           "\xed\xa0\x80",
                                           "'`${x}`'"};
  std::vector<wispkins::PageEvent> batch;
  for (size_t i = 0, n = in.below(6); i < n; ++i) {
    wispkins::PageEvent event;
    switch (in.below(4)) {
      case 0:
        event.target = "";
        break;
      case 1:
        event.target = label;
        break;
      case 2:
        event.target = "overlay-2";
        break;
      default:
        event.target = in.bytes(8);
    }
    event.name = text_from(in, {"auth-callback", "cursor", "content-progress", "x\"y", "\\"}, 16);
    switch (in.below(4)) {
      case 0:
        event.payload = wispkins::fuzz::any_json(in);
        break;
      case 1:
        event.payload = wispkins::fuzz::json_quoted(in.pick(tricky) + in.bytes(16));
        break;
      case 2:
        event.payload = in.pick(tricky);
        break;  // not even JSON: the script must not care
      default:
        event.payload = in.bytes(64);
    }
    batch.push_back(std::move(event));
  }

  const std::string script = wispkins::delivery_script(batch, label);

  // What the window's dispatcher must receive: its events, in batch order, each as its name then its payload.
  std::string expected = "[";
  size_t mine = 0;
  for (const auto& event : batch) {
    if (!event.target.empty() && event.target != label) continue;
    expected += mine++ ? "," : "";
    expected += dump_replacing(wispkins::json(event.name)) + "," + event.payload;
  }
  expected += "]";

  if (mine == 0) {
    FUZZ_CHECK(script.empty());
    return 0;
  }
  // The fixed shape: the head, one literal, and the tail right after its closing quote.
  FUZZ_CHECK(script.starts_with(kHead));
  FUZZ_CHECK(script.ends_with(kTail));
  // A C string would end at a NUL, and a raw control character has no business in script text.
  for (const unsigned char c : script) FUZZ_CHECK(c >= 0x20);
  size_t end = 0;
  const auto literal = read_literal(std::string_view(script).substr(kHead.size()), end);
  FUZZ_CHECK(literal.has_value());
  FUZZ_CHECK(kHead.size() + end + 1 == script.size());
  FUZZ_CHECK(*literal == expected);

  // With JSON payloads the literal is a JSON array of names and payloads, as the page-side dispatcher reads
  // it.
  bool all_json = true;
  for (const auto& event : batch) {
    if ((event.target.empty() || event.target == label) && !wispkins::parse_strict(event.payload))
      all_json = false;
  }
  if (all_json) {
    const auto parsed = wispkins::parse_strict(*literal);
    FUZZ_CHECK(parsed && parsed->is_array() && parsed->size() == 2 * mine);
  }
  return 0;
}
