#pragma once
// Streams one response body into a temporary file while hashing it, and keeps the file only when
// its digest is the expected one. Shared by game files and the launcher's own update.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "chunks/chunk_index.h"
#include "chunks/split_index_builder.h"
#include "common/block_pipe.h"
#include "common/file.h"
#include "common/result.h"
#include "crypto/sha256.h"
#include "net/http_client.h"

namespace ombrel {

// Told a number of bytes: those just put in place on disk, or a count given back.
using ByteCountCallback = std::function<void(std::uint64_t)>;

// Files this large get their space set aside before the first write, whether downloaded whole or
// patched; for small ones the extra call would cost more than it saves.
inline constexpr std::uint64_t RESERVE_FROM = 1 << 20;
[[nodiscard]] constexpr bool reserves_space(std::uint64_t size) {
  return size >= RESERVE_FROM;
}

struct DownloadTarget {
  std::string address;
  // Created fresh (whatever stands at the name is removed first, no link is followed).
  std::string temp_path;
  // The file the bytes are for, as the damaged-file message names it.
  std::string final_path;
  std::string expected_sha256;
  // A body longer than this is damaged: the download stops there instead of filling the disk.
  std::optional<std::uint64_t> expected_size;
  // Where no size is known (the launcher build), a body longer than this is damaged too.
  std::optional<std::uint64_t> size_limit;
  // A body shorter than `expected_size` is damaged too. A game file is decided by its digest
  // alone; the launcher build's listed size is exact.
  bool exact_size = false;
  // Mode 0755 and flushed to the disk before the caller renames it (a program about to be run).
  bool program = false;
  // The SHA-256 of the file's chunk index, when it has one: the index is made as the bytes
  // stream past, and kept when it is that one (FileDownload::take_index).
  std::optional<std::string> chunk_index_sha256;
};

// One file's body on its way into its temporary file: hashed and written as it arrives (the first
// block on the receiving thread, the rest on threads of their own), kept only when it is no longer
// than allowed and its digest is the expected one. Many may be open at once, one per transfer.
class FileDownload {
 public:
  // Creates the temporary file, once the response has begun. Fails with "cannot write …".
  [[nodiscard]] static Result<std::unique_ptr<FileDownload>> open(
      const DownloadTarget& target, ByteCountCallback on_in_place = {});
  // Whatever ends it, a file that stays holds only the bytes written.
  ~FileDownload();
  FileDownload(const FileDownload&) = delete;
  FileDownload& operator=(const FileDownload&) = delete;

  // Takes the next block of `body` (waiting for the network when none is there) and passes it on;
  // while the disk is behind it waits a moment at most and takes nothing. Empty while the body
  // goes on; then how the download ended: success with the verified bytes
  // in the temporary file, or the failure's message.
  [[nodiscard]] std::optional<Status> step(HttpBody& body);
  // Bytes on disk so far.
  [[nodiscard]] std::uint64_t written() const { return written_; }
  // After a verified download of a target that names its index: that index, made from the
  // bytes, when it came out as the one named.
  [[nodiscard]] std::optional<ChunkIndex> take_index() { return std::exchange(index_, {}); }

 private:
  FileDownload(const DownloadTarget& target, UniqueFd file, ByteCountCallback on_in_place);
  void report_written();
  [[nodiscard]] Status complete();
  [[nodiscard]] Error damaged();
  void release_unused_space_once();
  void keep_index_if_named();

  const DownloadTarget target_;
  ByteCountCallback on_in_place_;
  UniqueFd file_;
  bool space_held_ = false;
  Sha256 hash_;
  std::uint64_t received_ = 0;
  std::uint64_t written_ = 0;
  bool too_long_ = false;
  std::unique_ptr<SplitIndexBuilder> indexer_;  // fed on two threads of its own
  std::optional<ChunkIndex> index_;
  // Declared after the file: its threads stop before the file is closed.
  std::unique_ptr<BlockPipe> writer_;
};

// A temporary file whose bytes are verified, made ready for its name: a program is made runnable
// and flushed first; then the file is closed, whose failure counts too ("disk write failed: …").
[[nodiscard]] Status finish_file(UniqueFd& file, bool program);

// A file download's bounds: its size cap, and the run's speed floor.
[[nodiscard]] RequestLimits download_limits(const DownloadTarget& target);

// On success the verified bytes are in `temp_path` for the caller to move into place. On a digest
// mismatch or an overlong body the temporary file is removed and the message names `final_path`.
[[nodiscard]] Status download_verified(HttpClient& client, const DownloadTarget& target,
                                       const ByteCountCallback& on_in_place = {});

}  // namespace ombrel
