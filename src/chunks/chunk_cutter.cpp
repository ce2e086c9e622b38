#include "chunks/chunk_cutter.h"

namespace ombrel {

std::optional<std::size_t> ListedCuts::find_cut(std::string_view block) {
  if (exhausted()) return std::nullopt;
  const std::uint64_t rest = (*chunks_)[next_].length - filled_;
  if (rest > block.size()) {
    filled_ += block.size();
    return std::nullopt;
  }
  ++next_;
  filled_ = 0;
  return static_cast<std::size_t>(rest);
}

}  // namespace ombrel
