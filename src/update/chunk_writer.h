#pragma once
// Writes a download's chunks to its file on a second thread, so hashing and receiving the next
// chunk overlap the disk. A few fixed buffers cycle between the two threads; memory stays
// bounded and chunks reach the file in order.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "common/result.h"

namespace ombrel {

class ChunkWriter {
 public:
  ChunkWriter(int fd, std::size_t buffer_count, std::size_t buffer_size);
  ~ChunkWriter();
  ChunkWriter(const ChunkWriter&) = delete;
  ChunkWriter& operator=(const ChunkWriter&) = delete;

  // A free buffer to fill, waiting while all are queued; nullptr once a write has failed.
  [[nodiscard]] char* acquire();
  // Queues the first `size` bytes of an acquired buffer; 0 just gives the buffer back.
  void submit(char* buffer, std::size_t size);
  // Waits until everything queued is written; the error is the system's description.
  [[nodiscard]] Status finish();
  // Lengths of the chunks written to the file since the last call, in order.
  [[nodiscard]] std::vector<std::size_t> take_written();

 private:
  void run();

  int fd_;
  std::vector<std::unique_ptr<char[]>> storage_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<char*> free_;
  std::deque<std::pair<char*, std::size_t>> queued_;
  std::vector<std::size_t> written_;
  // Touched by the submitting thread only.
  bool first_written_ = false;
  bool started_ = false;
  bool writing_ = false;
  bool stopping_ = false;
  Status error_;
  std::thread thread_;
};

}  // namespace ombrel
