#pragma once
// Start-up settling of the content store (rollback, seeding) and the activation commands.
#include "host/host.h"

namespace wispkins {

void settle_content(Host& host);
json get_versions(Host& host);
Result<bool> apply_content(Host& host);
Status content_ok(Host& host);

}  // namespace wispkins
