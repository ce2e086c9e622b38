/*
 * Cycles a fixed set of buffers between the submitting thread and a writer thread: acquire hands
 * one out, submit queues it filled, and run writes it and puts it back on the free list. The first
 * non-empty chunk is written inside submit, so the thread starts only with the second. The first
 * write error is kept, and from then on acquire returns null.
 */
#include "update/chunk_writer.h"

#include "common/file.h"

namespace ombrel {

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
  // run returns only once the queue is empty, so this join also waits until the chunks still
  // queued are written, or skipped after an error.
  if (thread_.joinable()) thread_.join();
}

char* ChunkWriter::acquire() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !free_.empty() || !error_.ok(); });
  if (!error_.ok()) return nullptr;
  char* buffer = free_.back();
  free_.pop_back();
  return buffer;
}

void ChunkWriter::submit(char* buffer, std::size_t size) {
  if (size > 0 && !started_ && !first_written_) {
    // Most game files fit in one chunk: write it here rather than start a thread for it.
    first_written_ = true;
    Status written = write_all(fd_, {buffer, size});
    std::lock_guard lock(mutex_);
    if (!written.ok()) {
      error_ = std::move(written);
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
  // writing_ covers the chunk run has already taken off the queue but not finished writing; an
  // empty queue alone would end the wait too early.
  changed_.wait(lock, [this] { return (queued_.empty() && !writing_) || !error_.ok(); });
  return error_;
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
    const bool skip = !error_.ok();  // after a failure nothing more is written
    writing_ = true;
    // Unlocked during the write, so the submitting thread can acquire and queue buffers meanwhile.
    lock.unlock();
    Status written = skip ? Status::success() : write_all(fd_, {buffer, size});
    lock.lock();
    writing_ = false;
    if (!written.ok() && error_.ok()) error_ = std::move(written);
    if (written.ok() && !skip) written_.push_back(size);
    free_.push_back(buffer);
    changed_.notify_all();
  }
}

}  // namespace ombrel
