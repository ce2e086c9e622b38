#include "common/block_pipe.h"

#include <exception>

namespace ombrel {

namespace {

// An exception must not leave a thread of the pipe's (that would end the process): it fails the
// stream like an error.
Status consume_guarded(const BlockPipe::Consumer& consume, std::string_view block) {
  try {
    return consume(block);
  } catch (const std::exception& e) {
    return Error{e.what()};
  } catch (...) {
    return Error{"unknown exception"};
  }
}

}  // namespace

BlockPipe::BlockPipe(Consumer consume, std::size_t buffer_count, std::size_t buffer_size)
    : BlockPipe(std::vector<Consumer>{std::move(consume)}, buffer_count, buffer_size) {}

BlockPipe::BlockPipe(std::vector<Consumer> consumers, std::size_t buffer_count,
                     std::size_t buffer_size)
    : consumers_(std::move(consumers)),
      buffer_count_(buffer_count),
      buffer_size_(buffer_size),
      next_(consumers_.size(), 0) {
  storage_.reserve(buffer_count);
}

BlockPipe::~BlockPipe() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  block_queued_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

char* BlockPipe::acquire() {
  while (true) {
    if (std::optional<char*> buffer = acquire_within(std::chrono::hours(1))) return *buffer;
  }
}

std::optional<char*> BlockPipe::acquire_within(std::chrono::milliseconds most) {
  std::unique_lock lock(mutex_);
  if (free_.empty() && storage_.size() < buffer_count_ && error_.ok()) {
    // Buffers are made as the stream needs them: a file of one block (most game files, and
    // every file of a cold check) costs one buffer, not all of them. Not zeroed: always
    // written before it is read.
    storage_.emplace_back(new char[buffer_size_]);
    return storage_.back().get();
  }
  if (!room_made_.wait_for(lock, most, [this] { return !free_.empty() || !error_.ok(); })) {
    return std::nullopt;
  }
  if (!error_.ok()) return nullptr;
  char* buffer = free_.back();
  free_.pop_back();
  return buffer;
}

void BlockPipe::consume_here(char* buffer, std::size_t size) {
  Status done = Status::success();
  for (const Consumer& consume : consumers_) {
    done = consume_guarded(consume, {buffer, size});
    if (!done.ok()) break;
  }
  std::lock_guard lock(mutex_);
  if (!done.ok()) {
    error_ = std::move(done);
  } else {
    consumed_.push_back(size);
  }
  free_.push_back(buffer);
}

bool BlockPipe::start_threads() {
  try {
    threads_.reserve(consumers_.size());
    for (std::size_t i = 0; i < consumers_.size(); ++i) {
      threads_.emplace_back([this, i] { run(i); });
    }
    return true;
  } catch (const std::exception&) {
    // Nothing is queued yet, so the threads that did start end at once without a block.
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    block_queued_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
    std::lock_guard lock(mutex_);
    stopping_ = false;
    return false;
  }
}

void BlockPipe::submit(char* buffer, std::size_t size) {
  if (size > 0 && !started_ && !first_consumed_) {
    // Most game files fit in one block: consume it here rather than start threads for it.
    first_consumed_ = true;
    consume_here(buffer, size);
    return;
  }
  if (size > 0 && !started_) {
    started_ = true;
    // Without threads the stream is slower, not lost.
    without_threads_ = !start_threads();
  }
  if (size > 0 && without_threads_) {
    consume_here(buffer, size);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    if (size == 0) {
      free_.push_back(buffer);
    } else {
      queued_.push_back(Block{buffer, size, consumers_.size()});
    }
  }
  if (size > 0) block_queued_.notify_all();
}

Status BlockPipe::finish() {
  std::unique_lock lock(mutex_);
  room_made_.wait(lock, [this] { return queued_.empty() || !error_.ok(); });
  return error_;
}

std::vector<std::size_t> BlockPipe::take_consumed() {
  std::lock_guard lock(mutex_);
  return std::exchange(consumed_, {});
}

bool BlockPipe::release_done() {
  const std::uint64_t front = front_sequence_;
  while (!queued_.empty() && queued_.front().pending == 0) {
    const Block& block = queued_.front();
    if (error_.ok()) consumed_.push_back(block.size);
    free_.push_back(block.buffer);
    queued_.pop_front();
    ++front_sequence_;
  }
  return front_sequence_ != front;
}

void BlockPipe::run(std::size_t consumer) {
  std::unique_lock lock(mutex_);
  std::uint64_t& next = next_[consumer];
  while (true) {
    block_queued_.wait(lock, [&] { return next - front_sequence_ < queued_.size() || stopping_; });
    if (next - front_sequence_ >= queued_.size()) return;  // stopping with nothing left
    const Block block = queued_[static_cast<std::size_t>(next - front_sequence_)];
    const bool skip = !error_.ok();  // after a failure nothing more is consumed
    lock.unlock();
    Status done = skip ? Status::success()
                       : consume_guarded(consumers_[consumer], {block.buffer, block.size});
    lock.lock();
    const bool failed_now = !done.ok() && error_.ok();
    if (failed_now) error_ = std::move(done);
    // The deque may have moved on at the front, never past this block: find it by number.
    --queued_[static_cast<std::size_t>(next - front_sequence_)].pending;
    ++next;
    if (release_done() || failed_now) room_made_.notify_all();
  }
}

}  // namespace ombrel
