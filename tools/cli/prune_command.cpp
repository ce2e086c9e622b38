// `ombrel-cli prune`: what a release folder holds that no manifest still served needs, removed
// only when asked.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "commands.h"
#include "printed_text.h"
#include "studio/release_prune.h"
#include "terminal_text.h"
#include "text/byte_size.h"

namespace ombrel {

namespace {

constexpr const char* PRUNE_USAGE =
    "Usage: ombrel-cli prune RELEASE_DIR MANIFEST... [--delete]\n"
    "\n"
    "Lists the files in RELEASE_DIR (the folder served as BASE/) that none of the MANIFEST\n"
    "files needs: game files below each platform's folder (macos/) and chunk indexes below\n"
    "chunks/ that no entry names, and launcher builds (OmbrelLauncher-V) that no build offers.\n"
    "Nothing else in RELEASE_DIR is looked at. Links are listed, never followed. Without\n"
    "--delete nothing is changed.\n"
    "\n"
    "Name every manifest that is served or may still be read: the live one, and during an\n"
    "upload the one before it. When a file that a manifest needs is not in RELEASE_DIR, the\n"
    "folder or the manifests are likely the wrong ones, and --delete refuses to remove anything.\n"
    "\n"
    "Options:\n"
    "  --delete     remove the listed files (and the folders this leaves empty)\n"
    "  -h, --help   show this text\n"
    "\n"
    "Exit status: 0 done, 1 refused or a file could not be removed, 2 bad arguments or an\n"
    "unreadable manifest or folder.\n";

}  // namespace

int run_prune_command(int argc, char** argv) {
  std::vector<std::string> positional;
  bool remove = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      print_to(stdout, "%s", PRUNE_USAGE);
      return 0;
    }
    if (arg == "--delete") {
      remove = true;
    } else if (!arg.starts_with("-") && !arg.empty()) {
      positional.emplace_back(arg);
    } else {
      print_to(stderr, "prune: unexpected argument '%s'\n\n%s", argv[i], PRUNE_USAGE);
      return 2;
    }
  }
  if (positional.size() < 2) {
    print_to(stderr, "prune: %s is missing\n\n%s",
             positional.empty() ? "RELEASE_DIR" : "a MANIFEST", PRUNE_USAGE);
    return 2;
  }
  const std::string& folder = positional.front();
  std::vector<Manifest> manifests;
  for (std::size_t i = 1; i < positional.size(); ++i) {
    Result<Manifest> manifest = read_manifest_file(positional[i]);
    if (!manifest.ok()) {
      print_to(stderr, "prune: %s\n", terminal_text(manifest.error()).c_str());
      return 2;
    }
    manifests.push_back(std::move(manifest).value());
  }
  const Result<PruneSurvey> surveyed = survey_release_folder(folder, manifests);
  if (!surveyed.ok()) {
    print_to(stderr, "prune: %s\n", terminal_text(surveyed.error()).c_str());
    return 2;
  }
  const PruneSurvey& survey = surveyed.value();
  for (const std::string& path : survey.missing) {
    print_to(stdout, "needed but missing: %s\n", terminal_text(path).c_str());
  }
  for (const UnneededFile& file : survey.unneeded) {
    print_to(stdout, "%s: %s (%llu bytes)\n", remove ? "removing" : "unneeded",
             terminal_text(file.path).c_str(), static_cast<unsigned long long>(file.size));
  }
  const std::string summary = fmt::format(
      "{} files ({}) in {} are needed by none of the {} manifests", survey.unneeded.size(),
      size_text(survey.unneeded_bytes), terminal_text(folder), manifests.size());
  if (!remove) {
    print_to(stdout, "%s%s\n", summary.c_str(),
             survey.unneeded.empty() ? "." : "; run again with --delete to remove them.");
    return 0;
  }
  if (!survey.missing.empty()) {
    print_to(stdout,
             "%s; nothing removed: %zu needed files are missing, so the folder or the manifests "
             "are not the ones served.\n",
             summary.c_str(), survey.missing.size());
    return 1;
  }
  if (const Status removed = remove_unneeded(folder, survey.unneeded); !removed.ok()) {
    print_to(stdout, "Stopped: %s\n", terminal_text(removed.error()).c_str());
    return 1;
  }
  print_to(stdout, "Removed %zu files (%s) from %s.\n", survey.unneeded.size(),
           size_text(survey.unneeded_bytes).c_str(), terminal_text(folder).c_str());
  return 0;
}

}  // namespace ombrel
