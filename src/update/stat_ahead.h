#pragma once
// The metadata of the build's files, taken ahead of the check pass: a second thread and the
// checking thread take blocks of files in turn, so the kernel's look-ups run on two cores while
// the check reads the results in list order.

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "formats/manifest.h"
#include "update/folder_cursor.h"

namespace ombrel {

// What the check needs to know of a file before reading it, from a stat that does not follow a
// link at the name.
struct FileMetadata {
  int error = 0;  // the stat's errno; FOLDER_UNUSABLE when the file's folder could not be opened
  mode_t mode = 0;
  std::uint64_t size = 0;
  std::uint64_t modified = 0;  // whole seconds since 1970

  static constexpr int FOLDER_UNUSABLE = -1;
};

[[nodiscard]] FileMetadata metadata_at(int folder, const char* name);

using MetadataReader = std::function<FileMetadata(int folder, const char* name)>;

class StatAhead {
 public:
  // `files` must outlive this object. `read` takes one file's metadata (tests make it fail).
  StatAhead(const std::vector<FileEntry>& files, std::string game_folder,
            MetadataReader read = metadata_at);
  ~StatAhead();
  StatAhead(const StatAhead&) = delete;
  StatAhead& operator=(const StatAhead&) = delete;

  // The metadata of files[index], asked for in increasing order of index.
  [[nodiscard]] const FileMetadata& at(std::size_t index);

 private:
  static constexpr std::size_t BLOCK = 256;
  // A block's state: not yet stated, stated, or given up by the helper (the check redoes it).
  static constexpr std::uint8_t PENDING = 0;
  static constexpr std::uint8_t DONE = 1;
  static constexpr std::uint8_t ABANDONED = 2;
  // Takes the next block nobody has taken and stats its files; false when none is left.
  bool take_block(FolderCursor& folders);
  void stat_block(std::size_t block, FolderCursor& folders);
  void publish(std::size_t block, std::uint8_t state);

  const std::vector<FileEntry>& files_;
  const std::string game_folder_;
  const MetadataReader read_;
  std::vector<FileMetadata> metadata_;
  const std::size_t blocks_;
  std::unique_ptr<std::atomic<std::uint8_t>[]> done_;  // per block, its state
  std::atomic<std::size_t> next_block_{0};
  std::atomic<bool> stopping_{false};
  FolderCursor folders_;  // the checking thread's
  std::thread helper_;
};

}  // namespace ombrel
