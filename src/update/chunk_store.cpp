#include "update/chunk_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/file.h"
#include "common/paths.h"
#include "common/system_error.h"
#include "crypto/sha256.h"
#include "formats/data_folder.h"
#include "text/ascii.h"

namespace ombrel {

namespace {

constexpr std::size_t DIGEST_DIGITS = 64;
constexpr std::size_t ENTRY_NAME_SIZE = 2 * DIGEST_DIGITS + 1;

bool is_lower_hex_digest(std::string_view text) {
  return text.size() == DIGEST_DIGITS && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// The file content a name of an entry's shape says it holds the index of; whether the rest of
// the name is that index's digest is for a read to judge.
std::optional<std::string_view> claimed_file_digest(std::string_view name) {
  if (name.size() != ENTRY_NAME_SIZE || name[DIGEST_DIGITS] != '-') return std::nullopt;
  const std::string_view digest = name.substr(0, DIGEST_DIGITS);
  if (!is_lower_hex_digest(digest)) return std::nullopt;
  return digest;
}

bool is_entry_name(std::string_view name) {
  return claimed_file_digest(name).has_value() &&
         is_lower_hex_digest(name.substr(DIGEST_DIGITS + 1));
}

// A caller's digest in the form names use, or nothing when it is not a digest at all.
std::optional<std::string> file_digest(std::string_view text) {
  std::string lower = ascii_lower(text);
  if (!is_lower_hex_digest(lower)) return std::nullopt;
  return lower;
}

Error not_a_digest() {
  return Error{"the file's digest is not 64 hexadecimal digits"};
}

bool still_needed_by(const StillNeeded& still_needed, std::string_view file_sha256) {
  // Without a rule nothing is given up: losing an entry is the one outcome that costs later.
  return !still_needed || still_needed(file_sha256);
}

class Discard final : public ChunkSink {
 public:
  void begin(std::size_t /*count*/) override {}
  void add(const ChunkRecord& /*chunk*/) override {}
};

// The first `size` bytes of `fd`, one block at a time.
Status read_blocks(int fd, std::uint64_t size, const std::function<void(std::string_view)>& take) {
  std::vector<char> buffer(HASH_BUFFER_SIZE);
  std::uint64_t at = 0;
  while (at < size) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - at));
    const ssize_t got = ::pread(fd, buffer.data(), want, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Error{system_error_text(errno)};
    if (got == 0) return Error{fmt::format("it ended after {} of its {} bytes", at, size)};
    take(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    at += static_cast<std::uint64_t>(got);
  }
  return Status::success();
}

// Reads the entry at `path` twice: first for its digest and its structure with nothing handed
// on, then into `sink`, so a fault found at the last byte has not sent any chunk anywhere.
Result<ChunkStore::Outcome> read_entry(const std::string& path, std::string_view name,
                                       std::uint64_t file_size, ChunkSink& sink) {
  if (!is_entry_name(name)) return Error{"its name does not end in an index's SHA-256"};
  Result<UniqueFd> opened = open_regular_file(path);
  if (!opened.ok()) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 && errno == ENOENT) return ChunkStore::Outcome::NoEntry;
    return Error{opened.error()};
  }
  const int fd = opened.value().get();
  struct stat info {};
  if (::fstat(fd, &info) != 0) return Error{system_error_text(errno)};
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > MAX_CHUNK_INDEX_SIZE) {
    return Error{fmt::format("it has {} bytes, more than the {} an index may have", size,
                             MAX_CHUNK_INDEX_SIZE)};
  }

  Discard nowhere;
  ChunkIndexStream structure(file_size, size, nowhere);
  Status shaped = Status::success();
  Sha256 hash;
  Status read = read_blocks(fd, size, [&](std::string_view block) {
    hash.update(block.data(), block.size());
    if (shaped.ok()) shaped = structure.feed(block);
  });
  if (!read.ok()) return Error{read.error()};
  // The digest comes first in the verdict, as for an index from the server.
  if (hash.hex_digest() != name.substr(DIGEST_DIGITS + 1)) {
    return Error{"its SHA-256 is not the one its name gives"};
  }
  if (shaped.ok()) shaped = structure.finish();
  if (!shaped.ok()) return Error{shaped.error()};

  ChunkIndexStream stream(file_size, size, sink);
  Status fed = Status::success();
  read = read_blocks(fd, size, [&](std::string_view block) {
    if (fed.ok()) fed = stream.feed(block);
  });
  if (!read.ok()) return Error{read.error()};
  if (fed.ok()) fed = stream.finish();
  if (!fed.ok()) return Error{fed.error()};
  return ChunkStore::Outcome::Read;
}

struct DirClose {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

ChunkStore::ChunkStore(std::string data_dir, std::uint64_t max_bytes)
    : folder_(join_path(data_dir, CHUNK_STORE_FOLDER)), max_bytes_(max_bytes) {
  scan(nullptr);
}

Status ChunkStore::put(std::string_view file_sha256, const ChunkIndex& index,
                       const StillNeeded& still_needed) {
  const std::optional<std::string> file = file_digest(file_sha256);
  if (!file) return not_a_digest();
  if (const auto there = entries_.find(*file); there != entries_.end()) {
    // Content-addressed: an entry under a proper name holds these very bytes, or a read finds out.
    if (is_entry_name(there->second.name)) return Status::success();
    remove(there);
  }
  const std::string bytes = write_chunk_index(index);
  if (bytes.size() > MAX_CHUNK_INDEX_SIZE) {
    return Error{
        fmt::format("the chunk index of {} has {} bytes, more than the {} an index may have", *file,
                    bytes.size(), MAX_CHUNK_INDEX_SIZE)};
  }
  if (!fits(bytes.size())) prune(still_needed);
  if (!fits(bytes.size())) {
    return Error{fmt::format(
        "no room for the chunk index of {}: its {} bytes would take the store past its {}, of "
        "which {} are still needed",
        *file, bytes.size(), max_bytes_, bytes_)};
  }
  Sha256 hash;
  hash.update(bytes.data(), bytes.size());
  std::string name = *file + "-" + hash.hex_digest();
  Status kept = create_folders(folder_);
  // Unflushed: an entry torn by a power cut fails its digest when read and is dropped, while a
  // flush per file would hold up an install of thousands of them.
  if (kept.ok()) {
    kept = replace_file_streamed(
        join_path(folder_, name), [&](const ContentSink& sink) { return sink(bytes); }, 0, {},
        Durability::Unflushed);
  }
  if (!kept.ok()) {
    return Error{fmt::format("the chunk index of {} could not be kept: {}", *file, kept.error())};
  }
  entries_.insert_or_assign(*file, Entry{std::move(name), bytes.size()});
  bytes_ += bytes.size();
  return Status::success();
}

bool ChunkStore::has(std::string_view file_sha256) const {
  const std::optional<std::string> file = file_digest(file_sha256);
  return file && entries_.contains(*file);
}

Result<ChunkStore::Outcome> ChunkStore::read(std::string_view file_sha256, std::uint64_t file_size,
                                             ChunkSink& sink) {
  const std::optional<std::string> file = file_digest(file_sha256);
  if (!file) return not_a_digest();
  const auto entry = entries_.find(*file);
  if (entry == entries_.end()) return Outcome::NoEntry;
  Result<Outcome> read =
      read_entry(join_path(folder_, entry->second.name), entry->second.name, file_size, sink);
  if (read.ok()) {
    if (read.value() == Outcome::NoEntry) {
      bytes_ -= std::min(bytes_, entry->second.bytes);
      entries_.erase(entry);
    }
    return read;
  }
  remove(entry);
  return Error{fmt::format("the stored chunk index of {} was removed: {}", *file, read.error())};
}

std::uint64_t ChunkStore::prune(const StillNeeded& still_needed) {
  scan(&still_needed);
  return bytes_;
}

void ChunkStore::scan(const StillNeeded* still_needed) {
  entries_.clear();
  bytes_ = 0;
  const std::unique_ptr<DIR, DirClose> dir(::opendir(folder_.c_str()));
  if (!dir) return;  // no entries yet, or none that can be used
  const int folder = ::dirfd(dir.get());
  while (const dirent* found = ::readdir(dir.get())) {
    const std::string name = found->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const bool regular = S_ISREG(info.st_mode);
    const auto size = regular ? static_cast<std::uint64_t>(info.st_size) : 0;
    const std::optional<std::string_view> file = claimed_file_digest(name);
    if (still_needed != nullptr) {
      const bool kept = regular && is_entry_name(name) && !entries_.contains(*file) &&
                        still_needed_by(*still_needed, *file);
      if (!kept) {
        // What cannot be removed still takes its room.
        if (::unlinkat(folder, name.c_str(), 0) != 0) bytes_ += size;
        continue;
      }
    }
    bytes_ += size;
    if (!regular || !file) continue;
    // A listing notes any name that claims a content (a read judges it), preferring a proper one.
    auto [at, added] = entries_.try_emplace(std::string(*file), Entry{name, size});
    if (!added && !is_entry_name(at->second.name)) at->second = Entry{name, size};
  }
}

void ChunkStore::remove(Entries::iterator entry) {
  remove_file(join_path(folder_, entry->second.name));
  bytes_ -= std::min(bytes_, entry->second.bytes);
  entries_.erase(entry);
}

bool ChunkStore::fits(std::uint64_t more) const {
  return more <= max_bytes_ && bytes_ <= max_bytes_ - more;
}

}  // namespace ombrel
