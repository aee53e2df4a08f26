#include "host/macos/macos_host.h"
#include "host/platform_host.h"

namespace wispkins {

// AppKit reads no toolkit options from the command line; URLs to open arrive through the app delegate.
std::unique_ptr<Host> make_platform_host(int argc, char** argv, HostIdentity identity) {
  (void)argc;
  (void)argv;
  return std::make_unique<macos::MacHost>(std::move(identity));
}

}  // namespace wispkins
