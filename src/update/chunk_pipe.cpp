#include "update/chunk_pipe.h"

namespace ombrel {

ChunkPipe::ChunkPipe(Consumer consume, std::size_t buffer_count, std::size_t buffer_size)
    : consume_(std::move(consume)), buffer_count_(buffer_count), buffer_size_(buffer_size) {
  storage_.reserve(buffer_count);
}

ChunkPipe::~ChunkPipe() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

char* ChunkPipe::acquire() {
  std::unique_lock lock(mutex_);
  if (free_.empty() && storage_.size() < buffer_count_ && error_.ok()) {
    // Buffers are made as the stream needs them: a file of one chunk (most game files, and
    // every file of a cold check) costs one buffer, not all of them. Not zeroed: always
    // written before it is read.
    storage_.emplace_back(new char[buffer_size_]);
    return storage_.back().get();
  }
  changed_.wait(lock, [this] { return !free_.empty() || !error_.ok(); });
  if (!error_.ok()) return nullptr;
  char* buffer = free_.back();
  free_.pop_back();
  return buffer;
}

void ChunkPipe::submit(char* buffer, std::size_t size) {
  if (size > 0 && !started_ && !first_consumed_) {
    // Most game files fit in one chunk: consume it here rather than start a thread for it.
    first_consumed_ = true;
    Status done = consume_({buffer, size});
    std::lock_guard lock(mutex_);
    if (!done.ok()) {
      error_ = std::move(done);
    } else {
      consumed_.push_back(size);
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

Status ChunkPipe::finish() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return (queued_.empty() && !busy_) || !error_.ok(); });
  return error_;
}

std::vector<std::size_t> ChunkPipe::take_consumed() {
  std::lock_guard lock(mutex_);
  return std::exchange(consumed_, {});
}

void ChunkPipe::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [this] { return !queued_.empty() || stopping_; });
    if (queued_.empty()) return;  // stopping with nothing left
    const auto [buffer, size] = queued_.front();
    queued_.pop_front();
    const bool skip = !error_.ok();  // after a failure nothing more is consumed
    busy_ = true;
    lock.unlock();
    Status done = skip ? Status::success() : consume_({buffer, size});
    lock.lock();
    busy_ = false;
    if (!done.ok() && error_.ok()) error_ = std::move(done);
    if (done.ok() && !skip) consumed_.push_back(size);
    free_.push_back(buffer);
    changed_.notify_all();
  }
}

}  // namespace ombrel
