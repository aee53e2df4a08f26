#pragma once
// Download of a signed content version into the store; runs on a worker thread.
#include <string>

#include "core/updater.h"
#include "host/host.h"

namespace wispkins {

// Answers {"ok": bool, "contentVersion": N} or one error text.
Result<json> download_content(Host& host, const std::string& publisher_key_hex, const Manifest& manifest);

}  // namespace wispkins
