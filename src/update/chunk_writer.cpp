#include "update/chunk_writer.h"

#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"

namespace ombrel {

namespace {

// 0, or the errno of the failed write.
int write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

ChunkWriter::ChunkWriter(int fd, std::size_t buffer_count, std::size_t buffer_size) : fd_(fd) {
  for (std::size_t i = 0; i < buffer_count; ++i) {
    storage_.push_back(std::make_unique<char[]>(buffer_size));
    free_.push_back(storage_.back().get());
  }
}

ChunkWriter::~ChunkWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

char* ChunkWriter::acquire() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !free_.empty() || error_ != 0; });
  if (error_ != 0) return nullptr;
  char* buffer = free_.back();
  free_.pop_back();
  return buffer;
}

void ChunkWriter::submit(char* buffer, std::size_t size) {
  if (size > 0 && !started_ && !first_written_) {
    // Most game files fit in one chunk: write it here rather than start a thread for it.
    first_written_ = true;
    const int error = write_all(fd_, buffer, size);
    std::lock_guard lock(mutex_);
    if (error != 0) {
      error_ = error;
    } else {
      written_.push_back(size);
    }
    free_.push_back(buffer);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    if (size == 0) {
      free_.push_back(buffer);
    } else {
      queued_.emplace_back(buffer, size);
    }
  }
  changed_.notify_all();
  if (size > 0 && !started_) {
    started_ = true;
    thread_ = std::thread([this] { run(); });
  }
}

Status ChunkWriter::finish() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return (queued_.empty() && !writing_) || error_ != 0; });
  if (error_ != 0) return Error{system_error_text(error_)};
  return Status::success();
}

std::vector<std::size_t> ChunkWriter::take_written() {
  std::lock_guard lock(mutex_);
  return std::exchange(written_, {});
}

void ChunkWriter::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [this] { return !queued_.empty() || stopping_; });
    if (queued_.empty()) return;  // stopping with nothing left
    const auto [buffer, size] = queued_.front();
    queued_.pop_front();
    const bool skip = error_ != 0;  // after a failure nothing more is written
    writing_ = true;
    lock.unlock();
    const int error = skip ? 0 : write_all(fd_, buffer, size);
    lock.lock();
    writing_ = false;
    if (error != 0 && error_ == 0) error_ = error;
    if (error == 0 && !skip) written_.push_back(size);
    free_.push_back(buffer);
    changed_.notify_all();
  }
}

}  // namespace ombrel
