#pragma once
// What pages say (console messages, uncaught errors, unhandled rejections, rejected calls), turned into lines
// for standard error: prefixed with the window and the source location, cleaned of terminal control
// characters, and bounded per window in size and rate, so a page that logs every frame cannot flood the log.
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace wispkins {

struct PageLogLimits {
  std::size_t max_text = 0;  // bytes of one message's text; longer ones are cut
  double burst = 0;          // lines a window may write at once
  double per_second = 0;     // lines a window may write a second after that
  bool errors_only = false;  // drop everything but the level "error"
};

// In development everything is shown, with room for a page that logs a lot; otherwise only errors, a few a
// minute.
PageLogLimits page_log_limits(bool development);

class PageLog {
 public:
  using Clock = std::chrono::steady_clock;

  // The lines to write for one message of the window `label`: none when it is dropped, two when messages
  // were dropped before it. `source` is where the page said it ("index.html:12:5"; a content URL is shown by
  // its path); `level` is "log", "info", "debug", "warn" or "error" (anything else counts as "log").
  std::vector<std::string> take(const PageLogLimits& limits, const std::string& label, std::string_view level,
                                std::string_view text, std::string_view source, Clock::time_point now);

 private:
  struct Bucket {
    double tokens = 0;
    Clock::time_point last;
    bool started = false;
    uint64_t dropped = 0;
  };
  std::map<std::string, Bucket> buckets_;
};

// The text as one terminal line may hold it: control characters (escape sequences among them) shown as
// "\u001b", line feeds kept but indented, cut to `max` bytes at a character boundary with "…" after it.
std::string clean_page_text(std::string_view text, std::size_t max);

}  // namespace wispkins
