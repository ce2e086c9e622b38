#include "formats/manifest.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "formats/json_reader.h"
#include "formats/json_record.h"
#include "formats/json_writer.h"

namespace ombrel {

namespace {

// Far above any real release; a manifest past them is hostile or broken, and fails before it
// costs memory in proportion.
constexpr std::size_t MAX_FILES = 1'000'000;  // over all platforms
constexpr std::size_t MAX_PLATFORMS = 1'000;
constexpr std::size_t MAX_NEWS = 10'000;

// Running totals for one manifest. They are kept outside the structures being filled because the
// file limit spans platforms and a repeated platform name does not make the map grow.
struct ReadCounts {
  std::size_t files = 0;
  std::size_t platforms = 0;
};

// Returns false in every case, so that a read callback can report and stop in one statement.
bool fail_too_many(JsonReader& reader, std::string_view what, std::size_t limit) {
  reader.fail(fmt::format("too many {} (at most {})", what, limit), reader.current_position());
  return false;
}

// The release's times came later: readers that know the array form read three elements.
constexpr RecordField MANIFEST_FIELDS[] = {{"version", true},
                                           {"news", false},
                                           {"platforms", true},
                                           {"published", false},
                                           {"expires", false}};
// The 3 ends the array form after "platforms"; "published" and "expires" can be given in object
// form only. The order of the fields also fixes the case numbers in read_manifest_record.
constexpr RecordShape MANIFEST_SHAPE{"struct Manifest", "struct Manifest with 3 elements",
                                     MANIFEST_FIELDS, 3};

// `store` came later: readers that know the array form read three elements.
constexpr RecordField PLATFORM_FIELDS[] = {
    {"launch", true}, {"files", true}, {"launcher", false}, {"store", false}};
constexpr RecordShape PLATFORM_SHAPE{"struct PlatformBuild", "struct PlatformBuild with 3 elements",
                                     PLATFORM_FIELDS, 3};

// The positions here are the case numbers in read_file_entry, so reordering them changes which
// member a value lands in as well as the array form.
constexpr RecordField FILE_FIELDS[] = {
    {"path", true}, {"size", true}, {"sha256", true}, {"exec", false}, {"chunks", false}};
// Launchers without `chunks` refuse a fifth value in the array form: it stays at four.
constexpr RecordShape FILE_SHAPE{"struct FileEntry", "struct FileEntry with 4 elements",
                                 FILE_FIELDS, 4};

constexpr RecordField CHUNKS_FIELDS[] = {{"sha256", true}, {"size", true}};
constexpr RecordShape CHUNKS_SHAPE{"struct ChunkIndexRef", "struct ChunkIndexRef with 2 elements",
                                   CHUNKS_FIELDS};

// Both letter cases are accepted and the text is kept as it was written, without folding.
bool is_hex_digest(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// The digest becomes part of an address, so anything but a digest is refused here, with the
// whole manifest: the signed manifest is the authority, and a malformed member means a broken
// publisher, not an index to do without.
bool read_chunks(JsonReader& reader, HeapOptional<ChunkIndexRef>& out) {
  JsonKind kind = JsonKind::Null;
  if (!reader.peek_value(kind)) return false;
  // An explicit null means the same as a missing member, but the literal has to be consumed before
  // the reader can go on.
  if (kind == JsonKind::Null) {
    out.reset();
    return reader.read_literal(kind);
  }
  // Filled on the side and moved to `out` after the whole record has been read, so a failure
  // halfway leaves `out` as it was.
  ChunkIndexRef ref;
  const bool ok = read_record(reader, CHUNKS_SHAPE, [&](std::size_t field) {
    if (field == 1) return read_u64_value(reader, ref.size);
    if (!read_string_value(reader, ref.sha256)) return false;
    if (is_hex_digest(ref.sha256)) return true;
    reader.fail(
        "invalid value: " + describe_string(ref.sha256) + ", expected 64 hexadecimal digits",
        reader.last_position());
    return false;
  });
  if (ok) out = std::move(ref);
  return ok;
}

// `size` came later: readers that know the array form read three elements, and every reader
// skips a member it does not know in the object form that publish writes.
constexpr RecordField LAUNCHER_FIELDS[] = {
    {"version", true}, {"url", true}, {"sha256", true}, {"size", false}};
constexpr RecordShape LAUNCHER_SHAPE{"struct LauncherBuild", "struct LauncherBuild with 3 elements",
                                     LAUNCHER_FIELDS, 3};

// Absent "exec" and "chunks" leave the entry's members as they came in. The default case is index
// 4, reached in object form alone, since the array form stops after four values.
bool read_file_entry(JsonReader& reader, FileEntry& entry) {
  return read_record(reader, FILE_SHAPE, [&](std::size_t field) {
    switch (field) {
      case 0:
        return read_string_value(reader, entry.path);
      case 1:
        return read_u64_value(reader, entry.size);
      case 2:
        return read_string_value(reader, entry.sha256);
      case 3:
        return read_bool_value(reader, entry.exec);
      default:
        return read_chunks(reader, entry.chunks);
    }
  });
}

bool read_launcher(JsonReader& reader, std::optional<LauncherBuild>& out) {
  JsonKind kind = JsonKind::Null;
  if (!reader.peek_value(kind)) return false;
  if (kind == JsonKind::Null) {
    out.reset();
    return reader.read_literal(kind);
  }
  LauncherBuild build;
  const bool ok = read_record(reader, LAUNCHER_SHAPE, [&](std::size_t field) {
    switch (field) {
      case 0:
        return read_string_value(reader, build.version);
      case 1:
        return read_string_value(reader, build.url);
      case 2:
        return read_string_value(reader, build.sha256);
      default:
        return read_u64_value(reader, build.size.emplace());
    }
  });
  if (ok) out = std::move(build);
  return ok;
}

// The store becomes part of every file's address, so anything but a plain relative folder is
// refused with the whole manifest, as a malformed chunk index is.
bool read_store(JsonReader& reader, std::optional<std::string>& out) {
  JsonKind kind = JsonKind::Null;
  if (!reader.peek_value(kind)) return false;
  if (kind == JsonKind::Null) {
    out.reset();
    return reader.read_literal(kind);
  }
  std::string store;
  if (!read_string_value(reader, store)) return false;
  if (!is_valid_store_folder(store)) {
    reader.fail("invalid value: " + describe_string(store) +
                    ", expected a relative folder of plain names ending in \"/\"",
                reader.last_position());
    return false;
  }
  out = std::move(store);
  return true;
}

bool read_platform(JsonReader& reader, PlatformBuild& build, ReadCounts& limits) {
  return read_record(reader, PLATFORM_SHAPE, [&](std::size_t field) {
    switch (field) {
      case 0:
        return read_string_value(reader, build.launch);
      case 1:
        build.files.clear();
        return read_sequence(reader, "a sequence", [&] {
          if (++limits.files > MAX_FILES) return fail_too_many(reader, "files", MAX_FILES);
          return read_file_entry(reader, build.files.emplace_back());
        });
      case 2:
        return read_launcher(reader, build.launcher);
      default:
        return read_store(reader, build.store);
    }
  });
}

bool read_manifest_record(JsonReader& reader, Manifest& manifest) {
  ReadCounts limits;
  return read_record(reader, MANIFEST_SHAPE, [&](std::size_t field) {
    switch (field) {
      case 0:
        return read_string_value(reader, manifest.version);
      case 1:
        manifest.news.clear();
        return read_sequence(reader, "a sequence", [&] {
          if (manifest.news.size() >= MAX_NEWS) return fail_too_many(reader, "news", MAX_NEWS);
          return read_string_value(reader, manifest.news.emplace_back());
        });
      case 3:
        // emplace() creates an empty string for the reader to fill. Unlike "launcher" and
        // "chunks", null is not accepted here: it fails as an invalid type.
        return read_string_value(reader, manifest.published.emplace());
      case 4:
        return read_string_value(reader, manifest.expires.emplace());
      default:
        manifest.platforms.clear();
        return read_map(reader, "a map", [&](std::string& name) {
          // Counts members read, not names stored: one name repeated 1,001 times is refused
          // although the map would hold a single entry.
          if (++limits.platforms > MAX_PLATFORMS) {
            return fail_too_many(reader, "platforms", MAX_PLATFORMS);
          }
          PlatformBuild build;
          if (!read_platform(reader, build, limits)) return false;
          // A name given twice: the later build replaces the earlier one.
          manifest.platforms.insert_or_assign(std::move(name), std::move(build));
          return true;
        });
    }
  });
}

// Appends ",\n" between items of a list; `first` tracks the position.
void separator(std::string& out, bool& first) {
  if (!first) out += ",";
  out += "\n";
  first = false;
}

// On false, `out` is left with a half-written entry. That is harmless because write_platform and
// write_manifest pass the failure up and the whole text is dropped.
bool write_file_entry(std::string& out, const FileEntry& entry) {
  out += "{\"path\": ";
  if (!append_json_string(out, entry.path)) return false;
  out += ", \"size\": ";
  append_json_number(out, entry.size);
  out += ", \"sha256\": ";
  if (!append_json_string(out, entry.sha256)) return false;
  out += entry.exec ? ", \"exec\": true" : ", \"exec\": false";
  // Written only when present, so an entry without chunks has the same text as before the member
  // existed in the record.
  if (entry.chunks) {
    out += ", \"chunks\": {\"sha256\": ";
    if (!append_json_string(out, entry.chunks->sha256)) return false;
    out += ", \"size\": ";
    append_json_number(out, entry.chunks->size);
    out += "}";
  }
  out += "}";
  return true;
}

bool write_platform(std::string& out, const PlatformBuild& build) {
  out += "{\n      \"launch\": ";
  if (!append_json_string(out, build.launch)) return false;
  out += ",\n      \"files\": [";
  bool first = true;
  for (const FileEntry& entry : build.files) {
    separator(out, first);
    out += "        ";
    if (!write_file_entry(out, entry)) return false;
  }
  out += build.files.empty() ? "]" : "\n      ]";
  if (build.launcher.has_value()) {
    const LauncherBuild& launcher = build.launcher.value();
    out += ",\n      \"launcher\": {\"version\": ";
    if (!append_json_string(out, launcher.version)) return false;
    out += ", \"url\": ";
    if (!append_json_string(out, launcher.url)) return false;
    out += ", \"sha256\": ";
    if (!append_json_string(out, launcher.sha256)) return false;
    if (launcher.size) out += fmt::format(", \"size\": {}", *launcher.size);
    out += "}";
  }
  if (build.store) {
    out += ",\n      \"store\": ";
    if (!append_json_string(out, *build.store)) return false;
  }
  out += "\n    }";
  return true;
}

}  // namespace

bool is_valid_store_folder(std::string_view text) {
  if (text.empty() || !text.ends_with('/')) return false;
  text.remove_suffix(1);
  while (true) {
    const std::string_view name = text.substr(0, text.find('/'));
    const bool plain = !name.empty() && name != "." && name != ".." &&
                       std::all_of(name.begin(), name.end(), [](char c) {
                         return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
                       });
    if (!plain) return false;
    if (name.size() == text.size()) return true;
    text.remove_prefix(name.size() + 1);
  }
}

// Digests are compared as text, so the same digest in upper and lower case counts as different.
bool operator==(const FileEntry& a, const FileEntry& b) {
  return a.path == b.path && a.size == b.size && a.sha256 == b.sha256 && a.exec == b.exec &&
         a.chunks == b.chunks;
}

bool operator==(const LauncherBuild& a, const LauncherBuild& b) {
  return a.version == b.version && a.url == b.url && a.sha256 == b.sha256 && a.size == b.size;
}

bool operator==(const PlatformBuild& a, const PlatformBuild& b) {
  return a.launch == b.launch && a.files == b.files && a.launcher == b.launcher &&
         a.store == b.store;
}

bool operator==(const Manifest& a, const Manifest& b) {
  return a.version == b.version && a.news == b.news && a.platforms == b.platforms &&
         a.published == b.published && a.expires == b.expires;
}

Result<Manifest> read_manifest(ByteSource& body) {
  JsonReader reader(body);
  Manifest manifest;
  // finish() runs only after the record was read, and both must succeed. Otherwise the partly
  // filled manifest is discarded.
  if (read_manifest_record(reader, manifest) && reader.finish()) return manifest;
  const JsonError& error = reader.error();
  // An error that came from the byte source is passed on in its own words, without the prefix that
  // would blame the JSON.
  if (error.from_stream) return Error{error.message};
  return Error{"Failed to read JSON: " + error.text()};
}

// A successful result is never empty, as it contains at least the braces, so an empty string
// clearly signals failure. Members are written in another order than MANIFEST_FIELDS, which is
// fine because the object form is matched by name.
std::string write_manifest(const Manifest& manifest) {
  std::string out = "{\n  \"version\": ";
  if (!append_json_string(out, manifest.version)) return {};
  // The pairs hold pointers to the optionals, so nothing is copied: `*time` is the optional and
  // `**time` its string. An absent time is left out rather than written as null, which the reader
  // would refuse.
  for (const auto& [name, time] :
       {std::pair{"published", &manifest.published}, std::pair{"expires", &manifest.expires}}) {
    if (!time->has_value()) continue;
    out += fmt::format(",\n  \"{}\": ", name);
    if (!append_json_string(out, **time)) return {};
  }
  out += ",\n  \"news\": [";
  bool first = true;
  for (const std::string& item : manifest.news) {
    separator(out, first);
    out += "    ";
    if (!append_json_string(out, item)) return {};
  }
  out += manifest.news.empty() ? "]" : "\n  ]";
  out += ",\n  \"platforms\": {";
  // Sorting by name makes the text independent of the map's own order, so equal manifests give
  // equal bytes. Pointers spare copying the builds and stay valid because the manifest is not
  // changed here.
  std::vector<const std::pair<const std::string, PlatformBuild>*> platforms;
  platforms.reserve(manifest.platforms.size());
  for (const auto& platform : manifest.platforms) platforms.push_back(&platform);
  std::sort(platforms.begin(), platforms.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });
  // Reset for the second list: after any news item it is false, and the platforms would start with
  // a comma.
  first = true;
  for (const auto* platform : platforms) {
    separator(out, first);
    out += "    ";
    if (!append_json_string(out, platform->first)) return {};
    out += ": ";
    if (!write_platform(out, platform->second)) return {};
  }
  out += platforms.empty() ? "}" : "\n  }";
  out += "\n}\n";
  return out;
}

}  // namespace ombrel
