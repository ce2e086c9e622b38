#pragma once
// The subcommands of ombrel-cli. Each takes its own arguments (argv[0] is the subcommand's name)
// and returns the process exit status.

namespace ombrel {

int run_update_command(int argc, char** argv);
int run_publish_command(int argc, char** argv);
int run_keygen_command(int argc, char** argv);
int run_sign_command(int argc, char** argv);
int run_renew_command(int argc, char** argv);
int run_verify_command(int argc, char** argv);
int run_audit_command(int argc, char** argv);
int run_prune_command(int argc, char** argv);
int run_rollback_command(int argc, char** argv);

}  // namespace ombrel
