#pragma once
// Hands a stream's chunks from the thread that produces them (receiving, reading a file) to a
// consumer on a second thread (hashing, writing), so the two overlap on two cores. A few fixed
// buffers cycle between the threads: memory stays bounded and chunks reach the consumer in order.
// A stream that fits in one chunk is consumed on the calling thread and never starts the second.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/result.h"

namespace ombrel {

class ChunkPipe {
 public:
  // Called once per chunk, in order; a failure stops the pipe.
  using Consumer = std::function<Status(std::string_view chunk)>;

  ChunkPipe(Consumer consume, std::size_t buffer_count, std::size_t buffer_size);
  ~ChunkPipe();
  ChunkPipe(const ChunkPipe&) = delete;
  ChunkPipe& operator=(const ChunkPipe&) = delete;

  // A free buffer to fill, waiting while all are queued; nullptr once the consumer has failed.
  [[nodiscard]] char* acquire();
  // Queues the first `size` bytes of an acquired buffer; 0 just gives the buffer back.
  void submit(char* buffer, std::size_t size);
  // Waits until everything queued is consumed; the consumer's failure, if any.
  [[nodiscard]] Status finish();
  // Lengths of the chunks consumed since the last call, in order.
  [[nodiscard]] std::vector<std::size_t> take_consumed();

 private:
  void run();

  Consumer consume_;
  std::size_t buffer_count_;
  std::size_t buffer_size_;
  std::vector<std::unique_ptr<char[]>> storage_;  // grown by acquire(), under the lock
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<char*> free_;
  std::deque<std::pair<char*, std::size_t>> queued_;
  std::vector<std::size_t> consumed_;
  // Touched by the submitting thread only.
  bool first_consumed_ = false;
  bool started_ = false;
  bool busy_ = false;
  bool stopping_ = false;
  Status error_;
  std::thread thread_;
};

}  // namespace ombrel
