#include "formats/local_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <thread>

#include "common/utf8.h"
#include "formats/file_source.h"
#include "formats/json_reader.h"
#include "formats/json_record.h"
#include "formats/json_writer.h"
#include "platform/platform.h"
#include "startup/locations.h"

namespace ombrel {

namespace {

constexpr RecordField INSTALL_FIELDS[] = {{"game_dir", true}};
constexpr RecordShape INSTALL_SHAPE{"struct InstallConfig", "struct InstallConfig with 1 element",
                                    INSTALL_FIELDS};

constexpr RecordField CACHE_FIELDS[] = {{"files", true}};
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

Result<VerificationCache> read_verification_cache(ByteSource& source) {
  JsonReader reader(source);
  VerificationCache cache;
  const bool ok = read_record(reader, CACHE_SHAPE, [&](std::size_t) {
    cache.clear();
    return read_map(reader, "a map", [&](std::string& path) {
      CacheRecord record;
      if (!read_cache_record(reader, record)) return false;
      // A path given twice: the later record wins.
      cache.insert_or_assign(std::move(path), std::move(record));
      return true;
    });
  });
  if (ok && reader.finish()) return cache;
  return Error{reader.error().text()};
}

Status system_error(int error_number) {
  return Error{system_error_text(error_number)};
}

bool is_directory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// mkdir -p with mode 0777 (the umask applies).
Status create_directories(const std::string& path) {
  if (path.empty() || is_directory(path)) return {};
  std::size_t end = 0;
  while (end != std::string::npos) {
    end = path.find('/', end + 1);
    const std::string prefix = path.substr(0, end);
    if (prefix.empty() || prefix.back() == '/' || is_directory(prefix)) continue;
    if (::mkdir(prefix.c_str(), 0777) != 0) {
      const int error = errno;
      if (error != EEXIST || !is_directory(prefix)) {
        return system_error(error == EEXIST ? ENOTDIR : error);
      }
    }
  }
  return {};
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Writes the whole content beside `path` and renames it over `path`, so a crash or a full disk
// leaves either the old file or the new one, never a truncated one. The temporary name is
// unique to this process and thread, so two writers cannot mix their bytes.
Status replace_file(const std::string& path, std::string_view content) {
  const std::size_t thread_tag = std::hash<std::thread::id>{}(std::this_thread::get_id());
  const std::string temporary = path + "." + std::to_string(process_id()) + "-" +
                                std::to_string(thread_tag % 1000000007U) + ".tmp";
  int fd = -1;
  do {
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return system_error(errno);
  int error = 0;
  if (!write_all(fd, content) || ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    return system_error(error);
  }
  return {};
}

}  // namespace

bool operator==(const CacheRecord& a, const CacheRecord& b) {
  return a.size == b.size && a.modified == b.modified && a.sha256 == b.sha256;
}

Result<std::string> parse_install_config(std::string_view text) {
  MemorySource source(text);
  return read_install_config(source);
}

Result<VerificationCache> parse_verification_cache(std::string_view text) {
  MemorySource source(text);
  return read_verification_cache(source);
}

std::optional<std::string> load_install_config(const std::string& data_dir) {
  FileSource file(join_path(data_dir, INSTALL_CONFIG_FILE));
  if (!file.is_open()) return std::nullopt;
  Result<std::string> parsed = read_install_config(file);
  if (!parsed.ok()) return std::nullopt;
  return std::move(parsed).value();
}

VerificationCache load_verification_cache(const std::string& data_dir) {
  FileSource file(join_path(data_dir, VERIFICATION_CACHE_FILE));
  if (!file.is_open()) return {};
  Result<VerificationCache> parsed = read_verification_cache(file);
  if (!parsed.ok()) return {};
  return std::move(parsed).value();
}

std::string install_config_text(const std::string& game_dir) {
  std::string out = "{\n  \"game_dir\": ";
  if (!append_json_string(out, game_dir)) return {};
  out += "\n}";
  return out;
}

std::string verification_cache_text(const VerificationCache& cache) {
  std::string out = "{\"files\":{";
  bool first = true;
  for (const auto& [path, record] : cache) {
    if (!is_valid_utf8(path) || !is_valid_utf8(record.sha256)) continue;
    if (!first) out.push_back(',');
    first = false;
    (void)append_json_string(out, path);
    out += ":[";
    append_json_number(out, record.size);
    out.push_back(',');
    append_json_number(out, record.modified);
    out.push_back(',');
    (void)append_json_string(out, record.sha256);
    out.push_back(']');
  }
  out += "}}";
  return out;
}

Status save_install_config(const std::string& data_dir, const std::string& game_dir) {
  if (Status created = create_directories(data_dir); !created.ok()) return created;
  return replace_file(join_path(data_dir, INSTALL_CONFIG_FILE), install_config_text(game_dir));
}

void save_verification_cache(const std::string& data_dir, const VerificationCache& cache) {
  (void)replace_file(join_path(data_dir, VERIFICATION_CACHE_FILE), verification_cache_text(cache));
}

}  // namespace ombrel
