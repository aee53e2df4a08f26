#include "commands.h"

#include <iostream>

#include "keys.h"

namespace wispkins::publish {
namespace {

constexpr std::string_view keygen_help = R"(Usage: wispkins-publish keygen KEYFILE [--force]

Creates a new Ed25519 signing key and prints its public key as 64 lower-case
hexadecimal digits. The shell must be built with that public key.

KEYFILE receives one line: the key's 32-byte secret seed as 64 hexadecimal
digits. It is created with mode 0600 and appears complete or not at all. The
secret is never printed. Keep the file private and backed up: whoever holds it
can publish content that every shell built with its public key accepts.

Options:
  --force     replace KEYFILE if it already exists (the old key is lost)
)";

constexpr std::string_view pubkey_help = R"(Usage: wispkins-publish pubkey KEYFILE

Prints the public key of KEYFILE (made by 'keygen') as 64 lower-case
hexadecimal digits.
)";

Outcome run_keygen(const Args& args) {
  auto public_hex = generate_key_file(args.positionals[0], args.flag("--force"));
  if (!public_hex) return failed(public_hex.error());
  std::cout << *public_hex << "\n";
  return succeeded();
}

Outcome run_pubkey(const Args& args) {
  auto key = read_key_file(args.positionals[0]);
  if (!key) return failed(key.error());
  std::cout << key->public_hex() << "\n";
  return succeeded();
}

}  // namespace

const std::vector<Command>& all_commands() {
  static const std::vector<Command> commands = {
      {{"keygen", "create a signing key file and print its public key", keygen_help, {"KEYFILE"}, 0, {}, {"--force"}},
       run_keygen},
      {{"pubkey", "print the public key of a key file", pubkey_help, {"KEYFILE"}, 0, {}, {}}, run_pubkey},
  };
  return commands;
}

}  // namespace wispkins::publish
