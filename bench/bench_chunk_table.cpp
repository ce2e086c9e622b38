// What a patch holds in memory for its chunk index, counted by a heap counter: the index read
// as it arrives into the patch's table, every chunk then offered as held (the most a table
// records) and the steps walked, as a patch does. Prints the peak heap for an index of the most
// chunks a reader takes and for a usual 3 MiB file, and how long the largest took.
//   bench_chunk_table            target: at most 48 MB for the largest index

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "chunks/chunk_index.h"
#include "chunks/patch_plan.h"

namespace {

// Every allocation carries its size in front, so the counter knows what a delete gives back.
std::size_t current_bytes = 0;
std::size_t peak_bytes = 0;
constexpr std::size_t HEADER = alignof(std::max_align_t);

void* counted_new(std::size_t size) {
  auto* block = static_cast<unsigned char*>(std::malloc(size + HEADER));
  if (block == nullptr) throw std::bad_alloc();
  *reinterpret_cast<std::size_t*>(block) = size;
  current_bytes += size;
  if (current_bytes > peak_bytes) peak_bytes = current_bytes;
  return block + HEADER;
}

void counted_delete(void* pointer) {
  if (pointer == nullptr) return;
  auto* block = static_cast<unsigned char*>(pointer) - HEADER;
  current_bytes -= *reinterpret_cast<std::size_t*>(block);
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) {
  return counted_new(size);
}
void* operator new[](std::size_t size) {
  return counted_new(size);
}
void operator delete(void* pointer) noexcept {
  counted_delete(pointer);
}
void operator delete[](void* pointer) noexcept {
  counted_delete(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept {
  counted_delete(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
  counted_delete(pointer);
}

namespace ombrel {
namespace {

void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

// An index of `count` chunks of the shortest length, with distinct digests, as the server sends it.
std::string index_bytes(std::uint32_t count) {
  std::string out(CHUNK_INDEX_MAGIC);
  put_u32(out, CHUNK_INDEX_VERSION);
  const std::uint64_t size = std::uint64_t{count} * CHUNK_MIN_SIZE;
  put_u32(out, static_cast<std::uint32_t>(size >> 32));
  put_u32(out, static_cast<std::uint32_t>(size));
  put_u32(out, count);
  for (std::uint32_t i = 0; i < count; ++i) {
    put_u32(out, CHUNK_MIN_SIZE);
    std::uint64_t state = i * 0x9E3779B97F4A7C15ull + 1;
    for (int word = 0; word < 4; ++word) {
      state ^= state >> 31;
      state *= 0xBF58476D1CE4E5B9ull;
      for (int b = 0; b < 8; ++b) out.push_back(static_cast<char>(state >> (8 * b)));
    }
  }
  return out;
}

// The peak heap while a patch holds the index, beyond what was held before.
std::size_t patch_peak(const std::string& bytes, std::uint32_t count) {
  const std::size_t before = current_bytes;
  peak_bytes = current_bytes;
  {
    ChunkTable table;
    const std::uint64_t file_size = std::uint64_t{count} * CHUNK_MIN_SIZE;
    ChunkIndexStream stream(file_size, bytes.size(), table);
    // As the body arrives, in reads of 64 KiB.
    for (std::size_t at = 0; at < bytes.size(); at += 65'536) {
      if (!stream.feed(std::string_view(bytes).substr(at, 65'536)).ok()) std::abort();
    }
    if (!stream.finish().ok()) std::abort();
    table.ready();
    for (std::size_t i = 0; i < table.size(); ++i) {
      table.offer(table.digest(i), table.length(i),
                  HeldChunk{0, i * std::uint64_t{CHUNK_MIN_SIZE}});
    }
    if (!table.all_held()) std::abort();
    std::uint64_t offset = 0;
    for (std::size_t chunk = 0; chunk < table.size();) {
      const PatchStep step = patch_step_at(table, chunk, offset);
      chunk += step.chunk_count;
      offset += step.length;
    }
    if (offset != file_size) std::abort();
  }
  return peak_bytes - before;
}

}  // namespace
}  // namespace ombrel

int main() {
  using namespace ombrel;
  constexpr double MB = 1 << 20;
  const std::string largest = index_bytes(MAX_INDEX_CHUNKS);
  const auto start = std::chrono::steady_clock::now();
  const std::size_t largest_peak = patch_peak(largest, MAX_INDEX_CHUNKS);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  const std::uint32_t usual_count = (3u << 20) / CHUNK_MIN_SIZE;
  const std::size_t usual_peak = patch_peak(index_bytes(usual_count), usual_count);
  std::printf("largest index (%zu chunks, %.1f MB as sent): peak heap %.1f MB, %.2f s\n",
              MAX_INDEX_CHUNKS, static_cast<double>(largest.size()) / MB,
              static_cast<double>(largest_peak) / MB, took.count());
  std::printf("3 MiB file (%u chunks of the shortest): peak heap %.1f KB\n", usual_count,
              static_cast<double>(usual_peak) / 1024);
  return largest_peak <= 48 * (1 << 20) ? 0 : 1;
}
