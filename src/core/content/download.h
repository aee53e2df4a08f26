#pragma once
// Download of a signed content version into the store; runs on a worker thread.
#include <chrono>
#include <optional>
#include <string>

#include "core/content/manifest.h"
#include "host/host.h"

namespace wispkins {

// How long the HTTP client waits for a dead or dripping server. Tests shorten them.
struct DownloadSettings {
  std::chrono::seconds connect_timeout{15};
  // Each file's transfer must bring at least min_rate bytes a second over every rate_window, counted from its
  // request (the wait for the answer included); a slower one fails.
  uint64_t min_rate = 8 * 1024;
  std::chrono::seconds rate_window{30};
  // Certificate authorities to trust instead of the system's (a PEM file); empty: the system's.
  std::string ca_file;
};

// Answers {"ok": bool, "contentVersion": N} (keys in this order) or one error text. Only one download runs
// at a time; a call while another runs is refused at once. A version lower than one accepted before, or one
// set aside after a failed boot, is not wanted (ok false), like one that is not newer than the active one.
Result<json> download_content(Host& host, const std::string& publisher_key_hex, const Manifest& manifest,
                              const DownloadSettings& settings = {});

// GETs a manifest from the update service at `url`: its text, nothing when the service answers 204 (no newer
// version), or an error text. A body over 4 MiB is refused.
Result<std::optional<std::string>> fetch_manifest_text(const std::string& url,
                                                       const DownloadSettings& settings = {});

}  // namespace wispkins
