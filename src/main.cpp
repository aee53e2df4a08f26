// The shell's entry point: the platform's host with the application's identity, then the shell itself; or,
// with --self-check as the only argument, the check of the host on this machine instead of the shell.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string_view>

#include "core/app.h"
#include "core/config.h"
#include "core/self_check/self_check.h"
#include "host/platform_host.h"

extern const char wispkins_publisher_key_hex[];

int main(int argc, char** argv) {
  const bool self_check = argc == 2 && std::string_view(argv[1]) == "--self-check";
  wispkins::HostIdentity identity{std::string(wispkins::config::kAppId),
                                  std::string(wispkins::config::kProductName),
                                  std::string(wispkins::config::kVersion)};
  identity.check_run = self_check;
  // The host lives until the process ends: detached shell threads (sign-in server, workers) may still reach
  // it while the process exits, so it is never destroyed (std::_Exit runs no destructors). A check run hands
  // the host no arguments: the flag is not a URL to open.
  std::unique_ptr<wispkins::Host> host = wispkins::make_platform_host(self_check ? 1 : argc, argv, identity);
  const int status = self_check ? wispkins::run_self_check(*host, std::cout)
                                : wispkins::run(*host, wispkins::ShellSettings{wispkins_publisher_key_hex});
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}
