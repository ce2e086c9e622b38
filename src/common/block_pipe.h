#pragma once
// Hands a stream's blocks from the thread that produces them (receiving, reading a file) to
// consumers on threads of their own (hashing, writing), so the stages overlap on the cores. Every
// consumer sees every block, in order; a buffer is free again once all of them are done with it.
// A few fixed buffers cycle between the threads, so memory stays bounded. A stream that fits in
// one block is consumed on the calling thread and starts no thread, and so is every stream when
// the system refuses a thread. A consumer that throws fails the pipe like one that fails.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/result.h"

namespace ombrel {

class BlockPipe {
 public:
  // Called once per block, in order; a failure stops the pipe.
  using Consumer = std::function<Status(std::string_view block)>;

  BlockPipe(Consumer consume, std::size_t buffer_count, std::size_t buffer_size);
  // One thread per consumer.
  BlockPipe(std::vector<Consumer> consumers, std::size_t buffer_count, std::size_t buffer_size);
  ~BlockPipe();
  BlockPipe(const BlockPipe&) = delete;
  BlockPipe& operator=(const BlockPipe&) = delete;

  // A free buffer to fill, waiting while all are queued; nullptr once a consumer has failed.
  [[nodiscard]] char* acquire();
  // The same, waiting at most `most`: empty when no buffer came free in that time, so a caller
  // driving other work (other transfers, a stop request) is not held by a slow consumer.
  [[nodiscard]] std::optional<char*> acquire_within(std::chrono::milliseconds most);
  // Queues the first `size` bytes of an acquired buffer; 0 just gives the buffer back.
  void submit(char* buffer, std::size_t size);
  // Waits until every consumer has consumed everything queued; the first failure, if any.
  [[nodiscard]] Status finish();
  // Lengths of the blocks every consumer has consumed since the last call, in order.
  [[nodiscard]] std::vector<std::size_t> take_consumed();

 private:
  struct Block {
    char* buffer;
    std::size_t size;
    std::size_t pending;  // consumers yet to consume it
  };

  void run(std::size_t consumer);
  // One thread per consumer; false (and none left running) when the system refuses one.
  bool start_threads();
  // Every consumer takes the block here, on the calling thread.
  void consume_here(char* buffer, std::size_t size);
  // Frees the buffers at the front that every consumer is done with; whether there were any.
  // Under the lock.
  bool release_done();

  std::vector<Consumer> consumers_;
  std::size_t buffer_count_;
  std::size_t buffer_size_;
  std::vector<std::unique_ptr<char[]>> storage_;  // grown by acquire(), under the lock
  std::mutex mutex_;
  // Separate wake-ups, so a stage ahead of the others is not woken for a block it already had.
  std::condition_variable block_queued_;  // the stages wait here
  std::condition_variable room_made_;     // acquire() and finish() wait here
  std::vector<char*> free_;
  std::deque<Block> queued_;
  std::uint64_t front_sequence_ = 0;  // the number of queued_.front() in the stream
  std::vector<std::uint64_t> next_;   // per consumer: the number of its next block
  std::vector<std::size_t> consumed_;
  // Shared by every thread, under the lock.
  bool stopping_ = false;
  Status error_;
  // Touched by the submitting thread only.
  bool first_consumed_ = false;
  bool started_ = false;
  bool without_threads_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace ombrel
