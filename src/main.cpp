// The shell's entry point: the platform's host with the application's identity, then the shell itself.
#include <cstdio>
#include <cstdlib>

#include "core/app.h"
#include "core/config.h"
#include "host/platform_host.h"

extern const char wispkins_publisher_key_hex[];

int main(int argc, char** argv) {
  const wispkins::HostIdentity identity{std::string(wispkins::config::kAppId),
                                        std::string(wispkins::config::kProductName),
                                        std::string(wispkins::config::kVersion)};
  // The host lives until the process ends: detached shell threads (sign-in server, workers) may still reach
  // it while the process exits, so it is never destroyed (std::_Exit runs no destructors).
  std::unique_ptr<wispkins::Host> host = wispkins::make_platform_host(argc, argv, identity);
  wispkins::ShellSettings settings{.publisher_key_hex = wispkins_publisher_key_hex};
  const std::string development_switch(wispkins::config::kDevelopmentSwitch);
  settings.development = wispkins::development_switch_on(std::getenv(development_switch.c_str()));
  settings.update_origin = std::string(wispkins::config::kUpdateOrigin);
  const int status = wispkins::run(*host, settings);
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}
