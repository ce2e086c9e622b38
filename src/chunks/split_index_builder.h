#pragma once
// A file's chunk index made on two threads while its bytes stream past: one finds where the
// chunks end (the format's cuts), the other digests the chunks, so a download is held up by
// neither alone. Each side is fed every block, in order, from a thread of its own; the digest
// side waits while the cut side has not yet looked at the bytes it holds.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>

#include "chunks/chunk_cutter.h"
#include "chunks/chunk_index.h"
#include "chunks/chunker.h"
#include "common/result.h"

namespace ombrel {

class SplitIndexBuilder {
 public:
  SplitIndexBuilder() : digester_(HandedCuts(shared_)) {}
  SplitIndexBuilder(const SplitIndexBuilder&) = delete;
  SplitIndexBuilder& operator=(const SplitIndexBuilder&) = delete;

  // The cut side.
  void find_cuts(std::string_view block);
  // The digest side.
  void digest(std::string_view block);
  // A digest side that waits, or will, gives up for good: the stream stops short. No index then.
  void abandon();
  // Once both sides had every block and neither runs: the index of the stream, or why none.
  [[nodiscard]] Result<ChunkIndex> finish();

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable found;
    std::deque<std::uint64_t> ends;  // where the chunks found and not yet digested end
    std::uint64_t scanned = 0;       // bytes the cut side has looked at
    bool abandoned = false;
  };

  // The cuts as the cut side hands them over (ChunkCutter's rule).
  class HandedCuts {
   public:
    explicit HandedCuts(Shared& shared) : shared_(&shared) {}
    [[nodiscard]] std::optional<std::size_t> find_cut(std::string_view block);
    [[nodiscard]] bool gave_up() const { return gave_up_; }

   private:
    Shared* shared_;
    std::uint64_t taken_ = 0;  // bytes handed to the digests
    bool gave_up_ = false;
  };

  [[nodiscard]] Status add(const CutChunk& chunk);

  Shared shared_;
  // The cut side's own.
  Chunker chunker_;
  std::uint64_t cut_at_ = 0;
  // The digest side's own.
  ChunkCutter<HandedCuts> digester_;
  ChunkIndex index_;
  std::optional<Error> failure_;
};

}  // namespace ombrel
