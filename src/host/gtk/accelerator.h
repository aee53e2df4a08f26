#pragma once
// Accelerators on X11: the language's keys as X key symbols, and "CommandOrControl" as Control. No display
// is needed here, so the table can be checked on its own.
#include <string_view>

#include "base/result.h"
#include "host/common/accelerator.h"

namespace wispkins::gtk {

// The key symbol of a key of the language; every key has one.
Result<PlatformKey> x_key(const AcceleratorKey& key);

// An accelerator text parsed for X11: `code` is the key symbol.
Result<Accelerator> parse_x_accelerator(std::string_view text);

}  // namespace wispkins::gtk
