/*
 * Turns a chunk index into an ordered list of local copies and fetches. A LocalChunks starts with
 * one entry per distinct digest, and offer() fills those entries in as local chunks are found.
 * plan_patch() then asks find() about each index chunk, so a copy offered after planning is not in
 * the plan.
 */
#include "chunks/patch_plan.h"

#include <cstring>

namespace ombrel {

std::size_t LocalChunks::DigestHash::operator()(const Sha256Digest& d) const {
  // A digest's bytes are already uniform.
  std::size_t value = 0;
  std::memcpy(&value, d.data(), sizeof value);
  return value;
}

LocalChunks::LocalChunks(const ChunkIndex& index) {
  wanted_.reserve(index.chunks.size());
  for (const ChunkRecord& chunk : index.chunks)
    wanted_.try_emplace(chunk.sha256, Entry{chunk.length, {}});
}

void LocalChunks::offer(const Sha256Digest& digest, std::uint32_t length, HeldChunk where) {
  const auto found = wanted_.find(digest);
  if (found == wanted_.end() || found->second.held || found->second.length != length) return;
  found->second.held = where;
}

std::optional<HeldChunk> LocalChunks::find(const ChunkRecord& chunk) const {
  const auto found = wanted_.find(chunk.sha256);
  if (found == wanted_.end() || found->second.length != chunk.length) return std::nullopt;
  return found->second.held;
}

std::vector<PatchStep> plan_patch(const ChunkIndex& index, const LocalChunks& local) {
  std::vector<PatchStep> steps;
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < index.chunks.size(); ++i) {
    const ChunkRecord& chunk = index.chunks[i];
    const std::optional<HeldChunk> held = local.find(chunk);
    // A missing chunk extends the previous step only if that step is a fetch too. With lengths 10,
    // 20 and 30 and only the last held, this gives a fetch at offset 0 of length 30, then a copy
    // at offset 30.
    if (!held && !steps.empty() && !steps.back().held) {
      ++steps.back().chunk_count;
      steps.back().length += chunk.length;
    } else {
      steps.push_back(PatchStep{i, 1, offset, chunk.length, held});
    }
    offset += chunk.length;
  }
  return steps;
}

}  // namespace ombrel
