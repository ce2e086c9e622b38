// `ombrel-cli audit`: whether the server serves exactly the bytes its manifest lists.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "commands.h"
#include "common/product.h"
#include "options.h"
#include "printed_text.h"
#include "progress_printer.h"
#include "public_keys.h"
#include "report/event_format.h"
#include "startup/locations.h"
#include "studio/release_audit.h"
#include "studio/release_times.h"
#include "terminal_text.h"
#include "text/byte_size.h"
#include "text/utc_time.h"
#include "text/utf8.h"

namespace ombrel {

namespace {

constexpr const char* AUDIT_USAGE =
    "Usage: ombrel-cli audit [--base URL] [--public-key BASE64]...\n"
    "\n"
    "Fetches the manifest and every file of the macos build from the update server, with the\n"
    "launcher's own HTTP client and addresses, and checks each file's length and SHA-256 while\n"
    "it streams; nothing is written to disk. The launcher build the manifest names is checked\n"
    "too. Every file that is missing, of the wrong length or damaged is listed on standard\n"
    "output, then the totals and the speed; progress goes to standard error.\n"
    "\n"
    "Options:\n"
    "  --base URL   the update server root (default: OMBREL_LAUNCHER_BASE, as the launcher)\n"
    "  --public-key BASE64\n"
    "               also accept a manifest signed with this key (may be repeated)\n"
    "  -h, --help   show this text\n"
    "\n"
    "Exit status: 0 all correct, 1 differences listed, 2 could not check (server unreachable,\n"
    "manifest unreadable).\n";

}  // namespace

int run_audit_command(int argc, char** argv) {
  std::optional<std::string> base;
  ManifestTrust trust;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      print_to(stdout, "%s", AUDIT_USAGE);
      return 0;
    }
    if (take_option("--base", argc, argv, i, base)) continue;
    if (bool bad = false; take_public_key("audit", argc, argv, i, trust.release_keys, bad)) {
      if (bad) return 2;
    } else {
      print_to(stderr, "audit: unexpected argument '%s'\n\n%s", argv[i], AUDIT_USAGE);
      return 2;
    }
  }
  if (base && (base->empty() || !is_valid_utf8(*base))) {
    print_to(stderr, "audit: --base needs a UTF-8 address\n\n%s", AUDIT_USAGE);
    return 2;
  }
  const std::string base_address = base ? as_base_url(*base) : base_url();
  const std::string shown_base = terminal_text(base_address);

  trust.on_refused = print_refusal("audit");
  Result<AuditReport> audited = [&trust, &base_address] {
    ProgressPrinter progress(stderr);
    return audit_release(
        base_address, HttpSettings{},
        [&](std::string_view name, std::uint64_t done, std::uint64_t total) {
          progress.show(name, fmt::format("Fetching {}…", name), done, total);
        },
        trust);
  }();
  if (!audited.ok()) {
    print_to(stdout, "Cannot audit %s: %s\n", shown_base.c_str(),
             terminal_text(audited.error()).c_str());
    return 2;
  }
  const AuditReport& report = audited.value();
  for (const AuditFinding& finding : report.findings) {
    // Escaped already; a finding's detail is the client's text, which may hold the address.
    print_to(stdout, "%s\n", without_credentials(finding_line(finding)).c_str());
  }
  const std::int64_t now = utc_seconds_now();
  const std::optional<ReleaseTimeNotice> times =
      release_time_notice(report.published, report.expires, now);
  if (times) print_to(stdout, "%s: %s\n", times->label.c_str(), times->text.c_str());
  if (report.published || report.expires) {
    print_to(stdout, "%s\n", release_times_line(report.published, report.expires).c_str());
  }
  const std::size_t problems = report.findings.size() + (times && times->problem ? 1 : 0);
  const std::string counted = problems == 0   ? std::string("all correct")
                              : problems == 1 ? std::string("1 problem")
                                              : fmt::format("{} problems", problems);
  const std::string outcome = fmt::format("{}; {}", counted, signature_outcome(report.signature));
  // What is wrong with it; the summary says the rest.
  if (report.signature == AuditSignature::Malformed) {
    print_to(stdout, "signature: %s\n", terminal_text(report.signature_detail).c_str());
  }
  print_to(
      stdout, "%s\n",
      fmt::format("Audited {} {} ({}) at {}: {} files{}, {} in {:.2f} s ({}): {}.", PRODUCT_NAME,
                  escape_unprintable(report.version), PLATFORM_KEY, shown_base, report.files,
                  report.launcher_checked ? " and the launcher" : "", size_text(report.bytes),
                  report.took.count(), rate_text(report.bytes, report.took), outcome)
          .c_str());
  return problems == 0 ? 0 : 1;
}

}  // namespace ombrel
