// `ombrel-cli verify`: which installed files the launcher would download or repair, and why,
// without changing anything.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "commands.h"
#include "common/product.h"
#include "options.h"
#include "printed_text.h"
#include "public_keys.h"
#include "report/event_format.h"
#include "studio/release_times.h"
#include "terminal_text.h"
#include "text/byte_size.h"
#include "text/utf8.h"
#include "update/install_verify.h"

namespace ombrel {

namespace {

constexpr const char* VERIFY_USAGE =
    "Usage: ombrel-cli verify [--install DIR] [--full] [--public-key BASE64]...\n"
    "\n"
    "Checks the installed game against the server's current manifest, as the launcher's check\n"
    "does, and changes nothing: no download, no temporary file, no verified.json, no folder,\n"
    "no lock file. Reads the same environment and data directory files as 'update'.\n"
    "\n"
    "Every file that is missing, of the wrong size, not a regular file, lacking its execute\n"
    "bit or with the wrong SHA-256 is listed with the reason, on standard output, then a line\n"
    "that says which update mends them. Each file is counted once in the summary: correct\n"
    "from the cache, correct by its SHA-256, or different.\n"
    "\n"
    "With release keys (built in or given) a release that 'update' would refuse (not signed,\n"
    "expired, older than the release accepted for this data folder) is refused with the same\n"
    "sentence, and the precise cause goes to standard error.\n"
    "\n"
    "Options:\n"
    "  --install DIR   check the game in DIR instead of the launcher's install folder\n"
    "  --full          hash every file, also those verified.json vouches for\n"
    "  --public-key BASE64\n"
    "                  also accept a manifest signed with this key (may be repeated)\n"
    "  -h, --help      show this text\n"
    "\n"
    "Exit status: 0 all correct, 1 differences listed, 2 could not check (server, manifest,\n"
    "folder, or an update running).\n";

}  // namespace

int run_verify_command(int argc, char** argv) {
  VerifyOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      print_to(stdout, "%s", VERIFY_USAGE);
      return 0;
    }
    if (take_option("--install", argc, argv, i, options.install_folder)) continue;
    if (arg == "--full") {
      options.full = true;
    } else if (bool bad = false;
               take_public_key("verify", argc, argv, i, options.trust.release_keys, bad)) {
      if (bad) return 2;
    } else {
      print_to(stderr, "verify: unexpected argument '%s'\n\n%s", argv[i], VERIFY_USAGE);
      return 2;
    }
  }
  if (options.install_folder && options.install_folder->empty()) {
    print_to(stderr, "verify: --install needs a folder\n\n%s", VERIFY_USAGE);
    return 2;
  }

  options.trust.on_refused = print_refusal("verify");
  options.on_release_refused = [](const std::string& cause) {
    print_to(stderr, "verify: the release was refused: %s\n", terminal_text(cause).c_str());
  };
  const Result<VerifyReport> checked = verify_install(options);
  if (!checked.ok()) {
    print_to(stdout, "Cannot verify: %s\n", terminal_text(checked.error()).c_str());
    return 2;
  }
  const VerifyReport& report = checked.value();
  for (const FileDifference& difference : report.differences) {
    print_to(stdout, "%s\n", difference_line(difference).c_str());
  }
  if (report.published || report.expires) {
    print_to(stdout, "%s\n", release_times_line(report.published, report.expires).c_str());
  }
  if (!report.differences.empty()) {
    // Without --full, a plain update finds what verify found; with it, verify read files that
    // verified.json vouches for, and only an update that reads them too mends those.
    std::string mend = "To mend them: ombrel-cli update";
    if (options.full) mend += " --full";
    if (options.install_folder) mend += " --install " + terminal_text(*options.install_folder);
    print_to(stdout, "%s\n", mend.c_str());
  }
  const std::string outcome =
      report.differences.empty()
          ? std::string("all correct")
          : fmt::format("{} of {} files differ", report.differences.size(), report.files);
  print_to(stdout, "%s\n",
           fmt::format("Verified {} {} in {}: {} files, {} correct from the cache, {} correct "
                       "by their SHA-256 ({} files, {} hashed in {:.2f} s, {}): {}.",
                       PRODUCT_NAME, escape_unprintable(report.version),
                       escape_unprintable(report.game_folder), report.files, report.from_cache,
                       report.correct_hashed, report.hashed, size_text(report.hashed_bytes),
                       report.took.count(), rate_text(report.hashed_bytes, report.took), outcome)
               .c_str());
  return report.differences.empty() ? 0 : 1;
}

}  // namespace ombrel
