// ombrel-cli: the launcher's engine without a window, for release managers and headless machines.
#include <csignal>
#include <cstdio>
#include <exception>
#include <string_view>

#include "commands.h"
#include "printed_text.h"

namespace {

constexpr const char* USAGE =
    "Usage: ombrel-cli <command> [options]\n"
    "\n"
    "Commands:\n"
    "  update [--install DIR] [--full]\n"
    "                           bring the installed game up to date, like the launcher does\n"
    "  verify [--install DIR] [--full]\n"
    "                           check the installed game against the server, changing nothing\n"
    "  audit [--base URL]       check that the server serves every file exactly as listed\n"
    "  publish DIR ...          write a release manifest for a folder of game files\n"
    "  keygen --out FILE        make a release signing key\n"
    "  keygen --public-from KEYFILE\n"
    "                           print the public key of a signing key again\n"
    "  sign MANIFEST --key FILE sign a manifest (writes MANIFEST.sig)\n"
    "  renew MANIFEST --expires DAYS --key FILE\n"
    "                           give a published manifest a new expiry and sign it again\n"
    "  prune RELEASE_DIR MANIFEST... [--delete]\n"
    "                           list (or remove) the files no given manifest needs\n"
    "  rollback OLDER_MANIFEST  make an older release live again, as a new release\n"
    "\n"
    "Run 'ombrel-cli <command> --help' for the options of a command.\n";

int run_command(int argc, char** argv) {
  const std::string_view command = argv[1];
  if (command == "update") return ombrel::run_update_command(argc - 1, argv + 1);
  if (command == "publish") return ombrel::run_publish_command(argc - 1, argv + 1);
  if (command == "keygen") return ombrel::run_keygen_command(argc - 1, argv + 1);
  if (command == "sign") return ombrel::run_sign_command(argc - 1, argv + 1);
  if (command == "renew") return ombrel::run_renew_command(argc - 1, argv + 1);
  if (command == "verify") return ombrel::run_verify_command(argc - 1, argv + 1);
  if (command == "audit") return ombrel::run_audit_command(argc - 1, argv + 1);
  if (command == "prune") return ombrel::run_prune_command(argc - 1, argv + 1);
  if (command == "rollback") return ombrel::run_rollback_command(argc - 1, argv + 1);
  if (command == "--help" || command == "-h" || command == "help") {
    ombrel::print_to(stdout, "%s", USAGE);
    return 0;
  }
  ombrel::print_to(stderr, "ombrel-cli: unknown command '%s'\n\n%s", argv[1], USAGE);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // A peer closing a connection must end one request, not the process.
  std::signal(SIGPIPE, SIG_IGN);
  if (argc < 2) {
    ombrel::print_to(stderr, "%s", USAGE);
    return 2;
  }
  // An exception (memory, a refused thread) ends a command with its status and a message, never
  // with an abort.
  try {
    return run_command(argc, argv);
  } catch (const std::exception& e) {
    if (std::string_view(argv[1]) == "update") {
      ombrel::print_to(stdout, "Failed: The update stopped unexpectedly: %s\n", e.what());
      return 1;
    }
    ombrel::print_to(stderr, "ombrel-cli %s: stopped unexpectedly: %s\n", argv[1], e.what());
    return 2;
  }
}
