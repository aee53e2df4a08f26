/*
 * Turns each page message into zero, one or two finished log lines, using one token bucket per
 * window label. PageLog::take() reduces the level to a known one, refills and spends the window's
 * tokens, then builds the line from label, source and text, each passed through clean_page_text().
 * The buckets persist between calls and nothing here locks, so callers sharing a PageLog must take
 * turns.
 */
#include "core/bridge/page_log.h"

#include <algorithm>

#include "host/common/schemes.h"

namespace wispkins {
namespace {

std::string_view known_level(std::string_view level) {
  for (std::string_view known : {"log", "info", "debug", "warn", "error"}) {
    if (level == known) return known;
  }
  return "log";
}

// A content URL by its path, the form an author knows from the folder; any other source as given.
std::string shown_source(std::string_view source) {
  constexpr std::string_view origin = schemes::kContentOrigin;
  // The slash must follow the origin directly, so a longer host that merely begins with the same
  // text keeps its full URL.
  if (source.starts_with(origin) && source.size() > origin.size() && source[origin.size()] == '/') {
    source.remove_prefix(origin.size() + 1);
  }
  return clean_page_text(source, 300);
}

}  // namespace

PageLogLimits page_log_limits(bool development) {
  if (development) return {.max_text = 8000, .burst = 200, .per_second = 100, .errors_only = false};
  // A token returns every ten seconds: after five quick errors a window gets about six messages a
  // minute.
  return {.max_text = 500, .burst = 5, .per_second = 0.1, .errors_only = true};
}

// `max` bounds the bytes read, not those written: one control byte grows to six characters.
std::string clean_page_text(std::string_view text, std::size_t max) {
  std::string out;
  std::size_t end = text.size();
  bool cut = false;
  if (end > max) {
    end = max;
    // Back to the start of a UTF-8 sequence, so the cut leaves whole characters.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    cut = true;
  }
  out.reserve(end + 16);
  constexpr char hex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < end; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      out += "\n    ";
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 0xf];
    } else if (c == 0xc2 && i + 1 < end && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) < 0xa0) {
      // C1 controls (U+0080..U+009F) start escape sequences on some terminals too.
      out += "\\u00";
      out += hex[static_cast<unsigned char>(text[i + 1]) >> 4];
      out += hex[static_cast<unsigned char>(text[i + 1]) & 0xf];
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  if (cut) out += "\u2026";
  return out;
}

std::vector<std::string> PageLog::take(const PageLogLimits& limits, const std::string& label,
                                       std::string_view level, std::string_view text, std::string_view source,
                                       Clock::time_point now) {
  const std::string_view shown_level = known_level(level);
  // Leaving before the bucket is touched means filtered messages cost no token and are not counted
  // as dropped.
  if (limits.errors_only && shown_level != "error") return {};
  Bucket& bucket = buckets_[label];
  if (!bucket.started) {
    bucket.started = true;
    bucket.tokens = limits.burst;
  } else if (now > bucket.last) {
    const double seconds = std::chrono::duration<double>(now - bucket.last).count();
    // With a burst of 5 and 0.1 per second, an empty bucket holds 2.5 tokens after 25 seconds: two
    // messages pass and 0.5 stays.
    bucket.tokens = std::min(limits.burst, bucket.tokens + seconds * limits.per_second);
  }
  // Never moves back, or an older `now` would let the same interval be credited twice.
  bucket.last = std::max(bucket.last, now);
  if (bucket.tokens < 1) {
    ++bucket.dropped;
    return {};
  }
  bucket.tokens -= 1;

  const std::string prefix = "[page " + clean_page_text(label, 100) + "] ";
  std::vector<std::string> lines;
  // The notice shares the token of the message that got through.
  if (bucket.dropped > 0) {
    lines.push_back(prefix + std::to_string(bucket.dropped) +
                    (bucket.dropped == 1 ? " message" : " messages") + " dropped: too many too fast");
    bucket.dropped = 0;
  }
  std::string line = prefix;
  if (!source.empty()) line += shown_source(source) + ": ";
  line += shown_level;
  line += ": ";
  line += clean_page_text(text, limits.max_text);
  lines.push_back(std::move(line));
  return lines;
}

}  // namespace wispkins
