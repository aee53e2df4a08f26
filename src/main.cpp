// The shell's entry point on Linux: the GTK host and the build's publisher key, then the shell itself.
#include "core/app.h"
#include "host/gtk/gtk_host.h"

extern const char wispkins_publisher_key_hex[];

int main(int argc, char** argv) {
  wispkins::gtk::GtkHost host(argc, argv);
  return wispkins::run(host, wispkins::ShellSettings{wispkins_publisher_key_hex});
}
