/*
 * Takes file metadata in blocks of 256, shared between a helper thread and the thread that calls
 * at(). Both draw block numbers from one atomic counter, fill that block's slots in the shared
 * vector and publish its state; at() reads a slot only after seeing its block done. While its
 * block is pending, the calling thread works on further blocks, and it sleeps only when none is
 * left.
 */
#include "update/stat_ahead.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "common/file.h"

namespace ombrel {

FileMetadata metadata_at(int folder, const char* name) {
  FileMetadata metadata;
  struct stat info {};
  if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
    metadata.error = errno;
    return metadata;
  }
  metadata.mode = info.st_mode;
  metadata.size = static_cast<std::uint64_t>(info.st_size);
  metadata.modified = modified_seconds(info);
  return metadata;
}

StatAhead::StatAhead(const std::vector<FileEntry>& files, std::string game_folder,
                     MetadataReader read)
    : files_(files),
      game_folder_(std::move(game_folder)),
      read_(std::move(read)),
      metadata_(files.size()),
      blocks_((files.size() + BLOCK - 1) / BLOCK),
      done_(std::make_unique<std::atomic<std::uint8_t>[]>(blocks_)),
      folders_(game_folder_) {
  // A short list is not worth a thread; without one the checking thread takes every block.
  if (blocks_ < 2) return;
  // If the system refuses the thread, the error is dropped and at() takes the blocks itself, as
  // for a short list.
  try {
    helper_ = std::thread([this] {
      FolderCursor folders(game_folder_);
      while (!stopping_.load(std::memory_order_relaxed)) {
        const std::size_t block = next_block_.fetch_add(1, std::memory_order_relaxed);
        if (block >= blocks_) return;
        try {
          stat_block(block, folders);
        } catch (...) {
          // An exception must not leave this thread (it would end the process): the check
          // takes this block over, and every later one.
          publish(block, ABANDONED);
          return;
        }
      }
    });
  } catch (const std::system_error&) {
  }
}

StatAhead::~StatAhead() {
  stopping_.store(true, std::memory_order_relaxed);
  // The helper uses this object's members, so it must end before they go. It checks the flag
  // between blocks, so this can wait for one block's stats.
  if (helper_.joinable()) helper_.join();
}

bool StatAhead::take_block(FolderCursor& folders) {
  const std::size_t block = next_block_.fetch_add(1, std::memory_order_relaxed);
  if (block >= blocks_) return false;
  stat_block(block, folders);
  return true;
}

void StatAhead::stat_block(std::size_t block, FolderCursor& folders) {
  // With 600 files there are 3 blocks; block 2 starts at 512 and is cut from 768 to 600.
  const std::size_t end = std::min(files_.size(), (block + 1) * BLOCK);
  std::string name;
  for (std::size_t i = block * BLOCK; i < end; ++i) {
    std::string_view name_view;
    const int folder = folders.folder_of(files_[i].path, name_view);
    if (folder < 0) {
      metadata_[i].error = FileMetadata::FOLDER_UNUSABLE;
      continue;
    }
    name.assign(name_view);
    metadata_[i] = read_(folder, name.c_str());
  }
  publish(block, DONE);
}

void StatAhead::publish(std::size_t block, std::uint8_t state) {
  // The release store pairs with the acquire load in at(): whoever sees DONE also sees the block's
  // metadata, which is not atomic itself.
  done_[block].store(state, std::memory_order_release);
  done_[block].notify_all();
}

const FileMetadata& StatAhead::at(std::size_t index) {
  const std::size_t block = index / BLOCK;
  while (true) {
    const std::uint8_t state = done_[block].load(std::memory_order_acquire);
    if (state == DONE) break;
    if (state == ABANDONED) {
      // The helper has left this block for good, so redoing it here is no race. An exception
      // thrown now reaches the caller of at().
      stat_block(block, folders_);
      continue;
    }
    // Rather than wait for the helper's block, take one of the next: the wait is then shorter.
    if (!take_block(folders_)) done_[block].wait(PENDING, std::memory_order_acquire);
  }
  return metadata_[index];
}

}  // namespace ombrel
