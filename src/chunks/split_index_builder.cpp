#include "chunks/split_index_builder.h"

#include <chrono>
#include <utility>

#include "chunks/index_builder.h"

namespace ombrel {

namespace {

// A cut side that stopped without a word (its pipe ended) must not hold the digest side for
// ever: past this long without a cut side's step, the index is given up.
constexpr std::chrono::seconds CUT_SIDE_SILENCE{10};

}  // namespace

void SplitIndexBuilder::find_cuts(std::string_view block) {
  std::deque<std::uint64_t> ends;
  for (std::string_view rest = block; !rest.empty();) {
    const std::optional<std::size_t> cut = chunker_.find_cut(rest);
    const std::size_t take = cut.value_or(rest.size());
    cut_at_ += take;
    rest.remove_prefix(take);
    if (cut) ends.push_back(cut_at_);
  }
  {
    const std::lock_guard lock(shared_.mutex);
    shared_.ends.insert(shared_.ends.end(), ends.begin(), ends.end());
    shared_.scanned = cut_at_;
  }
  shared_.found.notify_one();
}

std::optional<std::size_t> SplitIndexBuilder::HandedCuts::find_cut(std::string_view block) {
  std::unique_lock lock(shared_->mutex);
  const auto known = [&] {
    return shared_->abandoned || !shared_->ends.empty() ||
           shared_->scanned >= taken_ + block.size();
  };
  while (!known()) {
    if (!shared_->found.wait_for(lock, CUT_SIDE_SILENCE, known)) shared_->abandoned = true;
  }
  if (shared_->abandoned) gave_up_ = true;
  if (!gave_up_ && !shared_->ends.empty() && shared_->ends.front() <= taken_ + block.size()) {
    const auto take = static_cast<std::size_t>(shared_->ends.front() - taken_);
    shared_->ends.pop_front();
    taken_ += take;
    return take;
  }
  taken_ += block.size();
  return std::nullopt;
}

Status SplitIndexBuilder::add(const CutChunk& chunk) {
  return append_chunk(index_, chunk);
}

void SplitIndexBuilder::digest(std::string_view block) {
  if (failure_) return;
  Status fed = digester_.feed(block, [this](const CutChunk& chunk) { return add(chunk); });
  if (!fed.ok()) failure_ = Error{fed.error()};
}

void SplitIndexBuilder::abandon() {
  {
    const std::lock_guard lock(shared_.mutex);
    shared_.abandoned = true;
  }
  shared_.found.notify_all();
}

Result<ChunkIndex> SplitIndexBuilder::finish() {
  if (failure_) return *failure_;
  if (digester_.cuts().gave_up()) return Error{"the stream stopped before its index was made"};
  if (Status last = digester_.finish([this](const CutChunk& chunk) { return add(chunk); });
      !last.ok()) {
    return Error{last.error()};
  }
  index_.file_size = digester_.offset();
  return std::move(index_);
}

}  // namespace ombrel
