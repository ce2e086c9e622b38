// `ombrel-cli publish`: the manifest for a folder of game files, checked the way the launcher
// will read it.
#include <unistd.h>

#include <cstdio>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "commands.h"
#include "common/file_source.h"
#include "common/product.h"
#include "formats/manifest.h"
#include "options.h"
#include "printed_text.h"
#include "studio/manifest_signing.h"
#include "studio/output_place.h"
#include "studio/publish.h"
#include "studio/release_store.h"
#include "studio/release_times.h"
#include "studio/signing_key.h"
#include "text/utc_time.h"
#include "text/utf8.h"

namespace ombrel {

namespace {

constexpr const char* PUBLISH_USAGE =
    "Usage: ombrel-cli publish DIR --version V --launch PATH [--news FILE] [--out FILE]\n"
    "                          [--sign KEYFILE] [--no-chunks] [--published TIME]\n"
    "                          [--expires DAYS] [--allow-future-release-time]\n"
    "                          [--launcher FILE --launcher-version V] [--no-store]\n"
    "\n"
    "Writes the release manifest for the game files in DIR, for the macos build: every regular\n"
    "file below DIR with its size and SHA-256, marked executable when any execute bit is set,\n"
    "paths relative to DIR with \"/\", in bytewise order. Empty folders are left out. The\n"
    "manifest is read back with the launcher's own reader before it replaces FILE.\n"
    "\n"
    "Every file of 1 MiB or more is also cut into content-defined chunks, read once for its\n"
    "digest and its chunks together, and its chunk index is written into the folder chunks/\n"
    "beside FILE, named by the index's own SHA-256 and named in the file's manifest entry (the\n"
    "format is in docs/chunk-indexes.md).\n"
    "\n"
    "Every file is also copied into the folder files/ beside FILE, named by its SHA-256 (a file\n"
    "already there is left as it is), and the manifest says so (\"store\": \"files/\"): a new\n"
    "release then never replaces a file that the live one lists, and goes live in one step,\n"
    "when its manifest is uploaded.\n"
    "\n"
    "A folder that the launcher could not install as it is, is refused with every offending\n"
    "entry named: symbolic links and other non-regular files, names that are not UTF-8, names\n"
    "that differ only in letter case (one file on a macOS disk), and files named like the\n"
    "temporary file of another (x.part beside x.dat).\n"
    "\n"
    "The manifest and the chunk indexes must be written outside DIR: the next publish would\n"
    "list them as game files.\n"
    "\n"
    "Options:\n"
    "  --version V    the game release's version text (not empty)\n"
    "  --launch PATH  the game program, as a path inside DIR (for example bin/Game); it must be\n"
    "                 executable\n"
    "  --news FILE    patch notes, UTF-8: one entry per line; blank lines are skipped, white\n"
    "                 space around a line is trimmed, CR LF line ends are accepted\n"
    "  --out FILE     where to write the manifest (default: manifest.json in the current\n"
    "                 folder)\n"
    "  --sign KEYFILE also sign the manifest with this private key (see 'ombrel-cli keygen'):\n"
    "                 writes FILE.sig beside it, to upload as BASE/manifest.json.sig\n"
    "  --no-chunks    write no chunk indexes: launchers download changed files whole\n"
    "  --no-store     copy nothing into files/: the files are served by path, as DIR under\n"
    "                 BASE/macos/ (the layout of older releases; replacing a file there while\n"
    "                 the live manifest lists it can fail players who update meanwhile)\n"
    "  --launcher FILE --launcher-version V\n"
    "                 also publish this launcher build (the program file itself): copied\n"
    "                 beside FILE as OmbrelLauncher-V and named in the manifest with V, its\n"
    "                 address, its size and its SHA-256; launchers of another version replace\n"
    "                 themselves with it (with release keys, only older ones). A build already\n"
    "                 there under that version is kept when it has the same bytes and refused\n"
    "                 when it has others: raise the version for a new build\n"
    "  --published TIME\n"
    "                 the release time written into the manifest, in UTC like\n"
    "                 2026-12-17T10:00:00Z (default: now); launchers with release keys never\n"
    "                 accept a manifest older than one they accepted. A time more than an hour\n"
    "                 ahead of this machine's clock is refused (a typo would shut older\n"
    "                 launchers out of every later release)\n"
    "  --allow-future-release-time\n"
    "                 accept a --published time more than an hour ahead of the clock\n"
    "  --expires DAYS the manifest expires DAYS days after its release time: launchers with\n"
    "                 release keys refuse it an hour after that, unless 'ombrel-cli renew' gave\n"
    "                 it a later expiry (default: no expiry)\n"
    "  -h, --help     show this text\n"
    "\n"
    "Upload the folder of FILE to BASE, the launcher's update address (OMBREL_LAUNCHER_BASE):\n"
    "files/, chunks/, the launcher build and (with --sign) signatures/ and FILE.sig first, the\n"
    "manifest last; with --no-store, the content of DIR as BASE/macos/ first as well.\n";

struct PublishArguments {
  std::string folder;
  std::string version;
  std::string launch;
  std::optional<std::string> news_file;
  std::string out = "manifest.json";
  std::optional<std::string> sign_key;
  bool chunks = true;
  std::optional<std::string> published;
  std::optional<std::string> expires_days;
  bool allow_future_release_time = false;
  bool store = true;
  std::optional<std::string> launcher;
  std::optional<std::string> launcher_version;
};

// Indexes go beside the manifest, as they are served beside it.
std::string index_folder_for(const std::string& manifest_path) {
  return folder_of(manifest_path) + "chunks";
}

// Exit status 0 with `help`, 2 on a usage error (printed), otherwise the arguments.
std::optional<PublishArguments> parse_arguments(int argc, char** argv, int& status) {
  std::optional<std::string> folder, version, launch, news, out, sign, published, expires;
  std::optional<std::string> launcher, launcher_version;
  bool chunks = true;
  bool allow_future_release_time = false;
  bool store = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      print_to(stdout, "%s", PUBLISH_USAGE);
      status = 0;
      return std::nullopt;
    }
    if (arg == "--no-chunks") {
      chunks = false;
      continue;
    }
    if (arg == "--allow-future-release-time") {
      allow_future_release_time = true;
      continue;
    }
    if (arg == "--no-store") {
      store = false;
      continue;
    }
    if (take_option("--version", argc, argv, i, version) ||
        take_option("--launch", argc, argv, i, launch) ||
        take_option("--news", argc, argv, i, news) || take_option("--out", argc, argv, i, out) ||
        take_option("--sign", argc, argv, i, sign) ||
        take_option("--published", argc, argv, i, published) ||
        take_option("--expires", argc, argv, i, expires) ||
        take_option("--launcher", argc, argv, i, launcher) ||
        take_option("--launcher-version", argc, argv, i, launcher_version)) {
      continue;
    }
    if (!folder && !arg.starts_with("-")) {
      folder = std::string(arg);
      continue;
    }
    print_to(stderr, "publish: unexpected argument '%s'\n\n%s", argv[i], PUBLISH_USAGE);
    status = 2;
    return std::nullopt;
  }
  const char* missing = !folder                         ? "the folder DIR"
                        : !version                      ? "--version"
                        : !launch                       ? "--launch"
                        : launcher && !launcher_version ? "--launcher-version (for --launcher)"
                        : launcher_version && !launcher ? "--launcher (for --launcher-version)"
                                                        : nullptr;
  if (missing != nullptr) {
    print_to(stderr, "publish: %s is missing\n\n%s", missing, PUBLISH_USAGE);
    status = 2;
    return std::nullopt;
  }
  PublishArguments args;
  args.folder = *folder;
  args.version = *version;
  args.launch = *launch;
  args.news_file = news;
  if (out) args.out = *out;
  args.sign_key = sign;
  args.chunks = chunks;
  args.published = published;
  args.expires_days = expires;
  args.allow_future_release_time = allow_future_release_time;
  args.store = store;
  args.launcher = launcher;
  args.launcher_version = launcher_version;
  return args;
}

// Written among the game files, the manifest or the indexes would be listed as game files by the
// next publish of that folder.
Status check_outputs_outside(const PublishArguments& args) {
  if (Status manifest = check_output_outside(args.out, args.folder, "the manifest " + args.out);
      !manifest.ok() || !args.chunks) {
    return manifest;
  }
  const std::string indexes = index_folder_for(args.out);
  return check_output_outside(indexes, args.folder, "the chunk indexes " + indexes + "/");
}

// Reads to the end in pieces of up to 64 KiB. A read of zero bytes is the end of the file, so an
// empty file gives an empty text and not an error; a failed read discards what was gathered so
// far.
Result<std::string> read_text_file(const std::string& path) {
  FileSource source(path);
  std::string text;
  char buffer[65536];
  while (true) {
    const ReadOutcome got = source.read(buffer, sizeof buffer);
    if (got.failed()) return Error{fmt::format("cannot read {}: {}", path, got.error)};
    if (got.bytes == 0) return text;
    text.append(buffer, got.bytes);
  }
}

struct Published {
  Manifest manifest;
  WrittenIndexes indexes;
  std::size_t stored = 0;  // files copied into the store
};

Result<Published> make_manifest(const PublishArguments& args) {
  if (args.version.empty() || !is_valid_utf8(args.version)) {
    return Error{"--version must be a non-empty UTF-8 text"};
  }
  // Before the files are read, which can take a while for a large release.
  if (Status out = check_output_folder(args.out); !out.ok()) return Error{out.error()};
  Manifest manifest;
  manifest.version = args.version;
  const std::int64_t now = utc_seconds_now();
  if (Status times = set_release_times(manifest, args.published, args.expires_days, now,
                                       args.allow_future_release_time);
      !times.ok()) {
    return Error{times.error()};
  }
  if (args.news_file) {
    const Result<std::string> text = read_text_file(*args.news_file);
    if (!text.ok()) return Error{text.error()};
    Result<std::vector<std::string>> news = parse_news(text.value());
    if (!news.ok()) return Error{fmt::format("{}: {}", *args.news_file, news.error())};
    manifest.news = std::move(news).value();
  }

  Result<std::vector<FileEntry>> files = list_release_files(args.folder);
  if (!files.ok()) return Error{files.error()};
  // Before hashing, which can take a while for a large release.
  if (const Status launch = check_launch(files.value(), args.launch); !launch.ok()) {
    return Error{launch.error()};
  }
  WrittenIndexes indexes;
  if (args.chunks) {
    Result<WrittenIndexes> hashed =
        hash_and_index_release_files(args.folder, files.value(), index_folder_for(args.out));
    if (!hashed.ok()) return Error{hashed.error()};
    indexes = std::move(hashed).value();
  } else if (const Status hashed = hash_release_files(args.folder, files.value()); !hashed.ok()) {
    return Error{hashed.error()};
  }
  PlatformBuild build;
  build.launch = args.launch;
  build.files = std::move(files).value();
  std::size_t stored = 0;
  if (args.store) {
    Result<std::size_t> copied =
        copy_into_store(args.folder, build.files, folder_of(args.out) + std::string(RELEASE_STORE));
    if (!copied.ok()) return Error{copied.error()};
    stored = copied.value();
    build.store = std::string(RELEASE_STORE);
  }
  if (args.launcher) {
    Result<LauncherBuild> launcher =
        add_launcher_build(*args.launcher, *args.launcher_version, folder_of(args.out));
    if (!launcher.ok()) return Error{launcher.error()};
    build.launcher = std::move(launcher).value();
  }
  manifest.platforms.emplace(std::string(PLATFORM_KEY), std::move(build));
  return Published{std::move(manifest), std::move(indexes), stored};
}

}  // namespace

int run_publish_command(int argc, char** argv) {
  int status = 0;
  const std::optional<PublishArguments> args = parse_arguments(argc, argv, status);
  if (!args) return status;
  if (const Status outside = check_outputs_outside(*args); !outside.ok()) {
    print_to(stderr, "publish: %s\n", outside.error().c_str());
    return 1;
  }

  // The key first: a key that cannot be used must not leave a new, unsigned manifest behind.
  std::optional<SigningKey> key;
  if (args->sign_key) {
    Result<SigningKey> loaded = SigningKey::load(*args->sign_key);
    if (!loaded.ok()) {
      print_to(stderr, "publish: %s\n", loaded.error().c_str());
      return 1;
    }
    key = std::move(loaded).value();
  }

  const Result<Published> published = make_manifest(*args);
  if (!published.ok()) {
    print_to(stderr, "publish: %s\n", published.error().c_str());
    return 1;
  }
  const Manifest& manifest = published->manifest;
  const WrittenIndexes& indexes = published->indexes;
  for (const std::string& note : indexes.notes) print_to(stderr, "publish: %s\n", note.c_str());
  if (const Status saved = save_manifest(manifest, args->out); !saved.ok()) {
    print_to(stderr, "publish: %s\n", saved.error().c_str());
    return 1;
  }

  std::string signature_note;
  if (key) {
    const Result<std::string> signed_as =
        sign_manifest_file(args->out, *key, args->allow_future_release_time);
    if (!signed_as.ok()) {
      print_to(stderr, "publish: %s\n", signed_as.error().c_str());
      return 1;
    }
    signature_note = fmt::format(
        "\nWrote {} and {}signatures/; upload them as BASE/manifest.json.sig and "
        "BASE/signatures/ before the manifest.",
        signed_as.value(), folder_of(args->out));
  } else if (::access((args->out + ".sig").c_str(), F_OK) == 0) {
    // Left from an earlier release, it would make a launcher with release keys refuse this one.
    print_to(stderr, "publish: %s.sig does not sign the new manifest; sign it again (--sign)\n",
             args->out.c_str());
  }

  const std::vector<FileEntry>& files = manifest.platforms.at(std::string(PLATFORM_KEY)).files;
  const std::uint64_t bytes =
      std::accumulate(files.begin(), files.end(), std::uint64_t{0},
                      [](std::uint64_t sum, const FileEntry& file) { return sum + file.size; });
  std::string index_note;
  if (indexes.count > 0) {
    index_note = fmt::format(
        "\n{} chunk {} in {}/: {} bytes, {:.3f} % of the files' bytes; serve that folder as "
        "BASE/chunks/, uploaded with the files.",
        indexes.count, indexes.count == 1 ? "index" : "indexes", index_folder_for(args->out),
        indexes.bytes, 100.0 * static_cast<double>(indexes.bytes) / static_cast<double>(bytes));
  }
  const PlatformBuild& build = manifest.platforms.at(std::string(PLATFORM_KEY));
  const std::string files_note =
      build.store
          ? fmt::format("the files in {}{} ({} copied now, the rest there already) as BASE/{}",
                        folder_of(args->out), *build.store, published->stored, *build.store)
          : fmt::format("the content of {} as BASE/{}/", args->folder, PLATFORM_KEY);
  std::string launcher_note;
  if (build.launcher) {
    launcher_note = fmt::format(
        "\nWrote the launcher build {} {}{} ({}); upload it beside the "
        "manifest, before it.",
        build.launcher->version, folder_of(args->out), build.launcher->url, build.launcher->sha256);
  }
  print_to(stdout, "%s\n",
           fmt::format("Wrote {}: {} {}, {} files, {} bytes, {} patch notes.\n"
                       "Serve it as BASE/manifest.json, uploaded last, and {}.{}{}{}",
                       args->out, PRODUCT_NAME, args->version, files.size(), bytes,
                       manifest.news.size(), files_note, index_note, launcher_note, signature_note)
               .c_str());
  return 0;
}

}  // namespace ombrel
