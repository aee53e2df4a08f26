#pragma once
// The host of the platform this build is for. Every host folder defines this function; the build links the
// one folder the platform selects.
#include <memory>

#include "host/host.h"

namespace wispkins {

// The command line goes to the host as well: a host may read URLs to open or toolkit options from it.
std::unique_ptr<Host> make_platform_host(int argc, char** argv, HostIdentity identity);

}  // namespace wispkins
