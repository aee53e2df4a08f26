#pragma once
// Download of a signed content version into the store; runs on a worker thread.
#include <chrono>
#include <string>

#include "core/content/manifest.h"
#include "host/host.h"

namespace wispkins {

// How long the HTTP client waits before it gives up on a dead server. Tests shorten them.
struct DownloadSettings {
  std::chrono::seconds connect_timeout{15};
  // A transfer slower than one byte per second for this long fails with the client's text.
  std::chrono::seconds stall_time{30};
};

// Answers {"ok": bool, "contentVersion": N} (keys in this order) or one error text. Only one download runs
// at a time; a call while another runs is refused at once.
Result<json> download_content(Host& host, const std::string& publisher_key_hex, const Manifest& manifest,
                              const DownloadSettings& settings = {});

}  // namespace wispkins
