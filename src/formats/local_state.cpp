#include "formats/local_state.h"

#include "common/file.h"
#include "common/file_source.h"
#include "common/paths.h"
#include "formats/json_reader.h"
#include "formats/json_record.h"
#include "formats/json_writer.h"
#include "text/utf8.h"

namespace ombrel {

namespace {

constexpr RecordField INSTALL_FIELDS[] = {{"game_dir", true}};
constexpr RecordShape INSTALL_SHAPE{"struct InstallConfig", "struct InstallConfig with 1 element",
                                    INSTALL_FIELDS};

// "game_dir" names the folder the records were made for; launchers that predate it skip it.
constexpr RecordField CACHE_FIELDS[] = {{"files", true}, {"game_dir", false}};
constexpr RecordShape CACHE_SHAPE{"struct VerifiedCache", "struct VerifiedCache with 1 element",
                                  CACHE_FIELDS};

constexpr std::string_view TUPLE_3 = "a tuple of size 3";

// [size, modified, "sha256"], exactly three values.
bool read_cache_record(JsonReader& reader, CacheRecord& record) {
  JsonKind kind = JsonKind::Null;
  if (!reader.peek_value(kind)) return false;
  if (kind != JsonKind::Array) return fail_invalid_type(reader, kind, TUPLE_3);
  if (!reader.begin_array()) return false;
  for (int i = 0; i < 3; ++i) {
    const JsonStep step = reader.next_element();
    if (step == JsonStep::Failed) return false;
    if (step == JsonStep::End) {
      reader.fail("invalid length " + std::to_string(i) + ", expected " + std::string(TUPLE_3),
                  reader.last_position());
      return false;
    }
    const bool ok = i == 0   ? read_u64_value(reader, record.size)
                    : i == 1 ? read_u64_value(reader, record.modified)
                             : read_string_value(reader, record.sha256);
    if (!ok) return false;
  }
  return expect_array_end(reader);
}

Result<std::string> read_install_config(ByteSource& source) {
  JsonReader reader(source);
  std::string game_dir;
  const bool ok = read_record(reader, INSTALL_SHAPE,
                              [&](std::size_t) { return read_string_value(reader, game_dir); });
  if (ok && reader.finish()) return game_dir;
  return Error{reader.error().text()};
}

// Hands the records to `take` as they are read; `game_dir` receives the folder they are for.
Status read_verification_cache(ByteSource& source, std::optional<std::string>& game_dir,
                               const CacheRecordSink& take) {
  JsonReader reader(source);
  const bool ok = read_record(reader, CACHE_SHAPE, [&](std::size_t field) {
    if (field == 1) return read_string_value(reader, game_dir.emplace());
    return read_map(reader, "a map", [&](std::string& path) {
      CacheRecord record;
      if (!read_cache_record(reader, record)) return false;
      take(std::move(path), std::move(record));
      return true;
    });
  });
  if (ok && reader.finish()) return Status::success();
  return Error{reader.error().text()};
}

// The launcher's own files are read only when they are regular files: a FIFO or a device at the
// name would block the run (and the window's close) for ever, and a link is not ours to follow.
// Anything else counts as unreadable, like a missing file.
Result<UniqueFd> open_state_file(const std::string& data_dir, std::string_view name) {
  return open_regular_file(join_path(data_dir, name));
}

// A path given twice: the later record wins.
CacheRecordSink into(VerifiedCache& cache) {
  return [&cache](std::string&& path, CacheRecord&& record) {
    cache.insert_or_assign(std::move(path), std::move(record));
  };
}

// The records, when verified.json is usable and (with `game_dir`) saved for that folder.
std::optional<VerifiedCache> load_stored_cache(const std::string& data_dir,
                                               const std::string* game_dir) {
  FileSource file(open_state_file(data_dir, VERIFIED_CACHE_FILE));
  if (!file.is_open()) return std::nullopt;
  VerifiedCache cache;
  std::optional<std::string> stored_dir;
  if (!read_verification_cache(file, stored_dir, into(cache)).ok()) return std::nullopt;
  if (game_dir != nullptr && stored_dir != *game_dir) return std::nullopt;
  return cache;
}

}  // namespace

bool operator==(const CacheRecord& a, const CacheRecord& b) {
  return a.size == b.size && a.modified == b.modified && a.sha256 == b.sha256;
}

Result<std::string> parse_install_config(std::string_view text) {
  MemorySource source(text);
  return read_install_config(source);
}

Result<VerifiedCache> parse_verification_cache(std::string_view text) {
  MemorySource source(text);
  VerifiedCache cache;
  std::optional<std::string> game_dir;
  if (Status read = read_verification_cache(source, game_dir, into(cache)); !read.ok()) {
    return Error{read.error()};
  }
  return cache;
}

std::optional<std::string> load_install_config(const std::string& data_dir) {
  FileSource file(open_state_file(data_dir, INSTALL_CONFIG_FILE));
  if (!file.is_open()) return std::nullopt;
  Result<std::string> parsed = read_install_config(file);
  if (!parsed.ok()) return std::nullopt;
  return std::move(parsed).value();
}

VerifiedCache load_verification_cache(const std::string& data_dir) {
  return load_stored_cache(data_dir, nullptr).value_or(VerifiedCache{});
}

VerifiedCache load_verification_cache(const std::string& data_dir, const std::string& game_dir) {
  return load_stored_cache(data_dir, &game_dir).value_or(VerifiedCache{});
}

bool read_verified_cache_records(const std::string& data_dir, const std::string& game_dir,
                                 const CacheRecordSink& take) {
  FileSource file(open_state_file(data_dir, VERIFIED_CACHE_FILE));
  if (!file.is_open()) return false;
  std::optional<std::string> stored_dir;
  return read_verification_cache(file, stored_dir, take).ok() && stored_dir == game_dir;
}

std::string install_config_text(const std::string& game_dir) {
  std::string out = "{\n  \"game_dir\": ";
  if (!append_json_string(out, game_dir)) return {};
  out += "\n}";
  return out;
}

namespace {

// verified.json in pieces of about 64 KiB, so a large cache is never held twice, once as records
// and once as text. `game_dir` is left out when null.
Status produce_verification_cache(const CacheRecordWalk& walk, const std::string* game_dir,
                                  const ContentSink& sink) {
  constexpr std::size_t PIECE = 65'536;
  std::string out = "{\"files\":{";
  out.reserve(PIECE + 1024);
  bool first = true;
  Status written = Status::success();
  walk([&](std::string_view path, const CacheRecordView& record) {
    if (!written.ok()) return;
    const std::size_t record_start = out.size();
    if (!first) out.push_back(',');
    // A text that is not UTF-8 cannot be written: the record is left out.
    if (!append_json_string(out, path)) {
      out.resize(record_start);
      return;
    }
    out += ":[";
    append_json_number(out, record.size);
    out.push_back(',');
    append_json_number(out, record.modified);
    out.push_back(',');
    if (!append_json_string(out, record.sha256)) {
      out.resize(record_start);
      return;
    }
    first = false;
    out.push_back(']');
    if (out.size() >= PIECE) {
      written = sink(out);
      out.clear();
    }
  });
  if (!written.ok()) return written;
  out += "}";
  // A folder that is not UTF-8 cannot be named: such a cache is trusted by no later run.
  if (game_dir != nullptr) {
    std::string folder;
    if (append_json_string(folder, *game_dir)) out += ",\"game_dir\":" + folder;
  }
  out += "}";
  return sink(out);
}

CacheRecordWalk walk_of(const VerifiedCache& cache) {
  return [&cache](const CacheRecordVisitor& visit) {
    for (const auto& [path, record] : cache) {
      visit(path, CacheRecordView{record.size, record.modified, record.sha256});
    }
  };
}

std::string collected(const VerifiedCache& cache, const std::string* game_dir) {
  std::string text;
  (void)produce_verification_cache(walk_of(cache), game_dir, [&](std::string_view piece) {
    text += piece;
    return Status::success();
  });
  return text;
}

}  // namespace

std::string verification_cache_text(const VerifiedCache& cache) {
  return collected(cache, nullptr);
}

std::string verification_cache_text(const VerifiedCache& cache, const std::string& game_dir) {
  return collected(cache, &game_dir);
}

Status save_install_config(const std::string& data_dir, const std::string& game_dir) {
  std::string text = install_config_text(game_dir);
  // An empty file would lose the folder recorded before.
  if (text.empty()) return Error{"the folder's name is not valid UTF-8"};
  if (Status created = create_folders(data_dir); !created.ok()) return created;
  return replace_file(join_path(data_dir, INSTALL_CONFIG_FILE), text);
}

void save_verification_cache(const std::string& data_dir, const VerifiedCache& cache,
                             const std::string& game_dir) {
  save_verification_records(data_dir, game_dir, walk_of(cache));
}

// Not flushed to the disk: after a power cut an old, empty or torn cache only costs hashing.
void save_verification_records(const std::string& data_dir, const std::string& game_dir,
                               const CacheRecordWalk& walk) {
  (void)replace_file_streamed(
      join_path(data_dir, VERIFIED_CACHE_FILE),
      [&](const ContentSink& sink) { return produce_verification_cache(walk, &game_dir, sink); }, 0,
      {}, Durability::Unflushed);
}

}  // namespace ombrel
