// The shell's entry point on Linux: the GTK host and the build's publisher key, then the shell itself.
#include <cstdio>
#include <cstdlib>

#include "core/app.h"
#include "host/gtk/gtk_host.h"

extern const char wispkins_publisher_key_hex[];

int main(int argc, char** argv) {
  // The host lives until the process ends: detached shell threads (pointer watcher, workers) may still
  // reach it while the process exits, so it is never destroyed.
  auto* host = new wispkins::gtk::GtkHost(argc, argv);
  const int status = wispkins::run(*host, wispkins::ShellSettings{wispkins_publisher_key_hex});
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}
