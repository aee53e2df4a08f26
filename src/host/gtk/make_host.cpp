/*
 * Supplies the platform-neutral host factory with the GTK implementation, moving the caller's
 * identity into it.
 */
#include "host/gtk/gtk_host.h"
#include "host/platform_host.h"

namespace wispkins {

std::unique_ptr<Host> make_platform_host(int argc, char** argv, HostIdentity identity) {
  return std::make_unique<gtk::GtkHost>(argc, argv, std::move(identity));
}

}  // namespace wispkins
