#pragma once
// Start-up settling of the content store (rollback, seeding) and the activation commands.
#include <nlohmann/json.hpp>

#include "host/host.h"

namespace wispkins {

void settle_content(Host& host);
// {"shell", "content", "platform"} in this order, hence an insertion-ordered object.
json get_versions(Host& host);
Result<bool> apply_content(Host& host);
Status content_ok(Host& host);

}  // namespace wispkins
