// `ombrel-cli rollback`: an older release made live again as a new release, with a new time.
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "commands.h"
#include "common/file.h"
#include "common/product.h"
#include "formats/json_reader.h"
#include "formats/manifest.h"
#include "options.h"
#include "printed_text.h"
#include "studio/manifest_signing.h"
#include "studio/publish.h"
#include "studio/release_store.h"
#include "studio/rollback.h"
#include "studio/signing_key.h"
#include "text/utc_time.h"

namespace ombrel {

namespace {

constexpr const char* ROLLBACK_USAGE =
    "Usage: ombrel-cli rollback OLDER_MANIFEST [--out FILE] [--sign KEYFILE]\n"
    "                           [--published TIME] [--expires DAYS]\n"
    "\n"
    "Makes the release of OLDER_MANIFEST (a manifest publish wrote earlier, kept by the studio)\n"
    "live again as a new release: the same game version, patch notes and files, with a new\n"
    "release time, so that launchers with release keys, which never go back to an older\n"
    "release time, take it too. The launcher build named by the live manifest (FILE, when it\n"
    "exists) is kept: a rollback brings back the game, not an older launcher.\n"
    "\n"
    "The older release's files must still be in the store (files/) and its chunk indexes in\n"
    "chunks/ beside FILE, as publish left them; every one that is not is named, and nothing is\n"
    "written. A release published with --no-store cannot be brought back this way: publish its\n"
    "folder again instead.\n"
    "\n"
    "Options:\n"
    "  --out FILE       the manifest to write (default: manifest.json in the current folder)\n"
    "  --sign KEYFILE   also sign it (writes FILE.sig and signatures/ beside it)\n"
    "  --published TIME the new release time, UTC like 2026-12-17T10:00:00Z (default: now); it\n"
    "                   must be later than the live release's\n"
    "  --expires DAYS   the new release expires DAYS days after its time (default: no expiry)\n"
    "  -h, --help       show this text\n"
    "\n"
    "Upload in this order: (with --sign) signatures/ and FILE.sig, then the manifest.\n";

Result<Manifest> read_manifest_file(const std::string& path) {
  const Result<std::string> bytes = read_file(path, JsonReader::MAX_DOCUMENT_BYTES);
  if (!bytes.ok()) return Error{fmt::format("cannot read {}: {}", path, bytes.error())};
  MemorySource source(bytes.value());
  Result<Manifest> manifest = read_manifest(source);
  if (!manifest.ok()) return Error{fmt::format("{}: {}", path, manifest.error())};
  return manifest;
}

}  // namespace

int run_rollback_command(int argc, char** argv) {
  std::optional<std::string> older_path, out, sign, published, expires;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      print_to(stdout, "%s", ROLLBACK_USAGE);
      return 0;
    }
    if (take_option("--out", argc, argv, i, out) || take_option("--sign", argc, argv, i, sign) ||
        take_option("--published", argc, argv, i, published) ||
        take_option("--expires", argc, argv, i, expires)) {
      continue;
    }
    if (!older_path && !arg.starts_with("-")) {
      older_path = std::string(arg);
      continue;
    }
    print_to(stderr, "rollback: unexpected argument '%s'\n\n%s", argv[i], ROLLBACK_USAGE);
    return 2;
  }
  if (!older_path) {
    print_to(stderr, "rollback: OLDER_MANIFEST is missing\n\n%s", ROLLBACK_USAGE);
    return 2;
  }
  const std::string out_path = out.value_or("manifest.json");

  // The key first: a key that cannot be used must not leave a new, unsigned manifest behind.
  std::optional<SigningKey> key;
  if (sign) {
    Result<SigningKey> loaded = SigningKey::load(*sign);
    if (!loaded.ok()) {
      print_to(stderr, "rollback: %s\n", loaded.error().c_str());
      return 1;
    }
    key = std::move(loaded).value();
  }
  const Result<Manifest> older = read_manifest_file(*older_path);
  if (!older.ok()) {
    print_to(stderr, "rollback: %s\n", older.error().c_str());
    return 1;
  }
  std::optional<Manifest> current;
  if (::access(out_path.c_str(), F_OK) == 0) {
    Result<Manifest> live = read_manifest_file(out_path);
    if (!live.ok()) {
      print_to(stderr, "rollback: the live manifest %s\n", live.error().c_str());
      return 1;
    }
    current = std::move(live).value();
  }
  const Result<Manifest> rolled =
      make_rollback(older.value(), current, published, expires, utc_seconds_now());
  if (!rolled.ok()) {
    print_to(stderr, "rollback: %s\n", rolled.error().c_str());
    return 1;
  }
  const PlatformBuild& build = rolled->platforms.at(std::string(PLATFORM_KEY));
  const std::vector<std::string> missing = missing_from_release_folder(build, folder_of(out_path));
  if (!missing.empty()) {
    std::string list;
    for (const std::string& line : missing) list += "\n  " + line;
    print_to(stderr, "rollback: %zu of the older release's files are not beside %s:%s\n",
             missing.size(), out_path.c_str(), list.c_str());
    return 1;
  }
  if (const Status saved = save_manifest(rolled.value(), out_path); !saved.ok()) {
    print_to(stderr, "rollback: %s\n", saved.error().c_str());
    return 1;
  }
  std::string signature_note;
  if (key) {
    const Result<std::string> signed_as = sign_manifest_file(out_path, *key);
    if (!signed_as.ok()) {
      print_to(stderr, "rollback: %s\n", signed_as.error().c_str());
      return 1;
    }
    signature_note = fmt::format(" Upload {} and {}signatures/ first, then the manifest.",
                                 signed_as.value(), folder_of(out_path));
  } else if (::access((out_path + ".sig").c_str(), F_OK) == 0) {
    print_to(stderr, "rollback: %s.sig does not sign the new manifest; sign it again (--sign)\n",
             out_path.c_str());
  }
  print_to(stdout, "%s\n",
           fmt::format(
               "Wrote {}: {} {} again, released {}{}.{}", out_path, PRODUCT_NAME, older->version,
               *rolled->published,
               build.launcher ? ", launcher " + build.launcher->version + " kept" : std::string(),
               signature_note)
               .c_str());
  return 0;
}

}  // namespace ombrel
