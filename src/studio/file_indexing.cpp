#include "studio/file_indexing.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "chunks/index_builder.h"
#include "common/block_pipe.h"
#include "common/file.h"
#include "common/system_error.h"

namespace ombrel {

namespace {

constexpr std::size_t READ_BUFFERS = 4;

}  // namespace

Result<DigestAndIndex> digest_and_index_file(const std::string& path, bool make_index) {
  if (!make_index) {
    Result<FileDigest> digest = sha256_file(path);
    if (!digest.ok()) return Error{digest.error()};
    return DigestAndIndex{std::move(digest).value(), std::nullopt, {}};
  }
  Result<UniqueFd> opened = open_regular_file(path);
  if (!opened.ok()) return Error{opened.error()};
  const int fd = opened.value().get();
#ifdef POSIX_FADV_SEQUENTIAL
  (void)posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif

  Sha256 whole;
  ChunkIndexBuilder builder;
  Status index_failure;
  DigestAndIndex result;
  {
    // The file's digest and the chunks' cuts and digests on threads of their own, fed by one read.
    std::vector<BlockPipe::Consumer> stages;
    stages.emplace_back([&whole](std::string_view block) {
      whole.update(block.data(), block.size());
      return Status::success();
    });
    // A file without an index is still published: this stage gives up quietly.
    stages.emplace_back([&builder, &index_failure](std::string_view block) {
      if (index_failure.ok()) index_failure = builder.feed(block);
      return Status::success();
    });
    BlockPipe pipe(std::move(stages), READ_BUFFERS, HASH_BUFFER_SIZE);
    while (true) {
      char* buffer = pipe.acquire();
      const ssize_t n = ::read(fd, buffer, HASH_BUFFER_SIZE);
      if (n < 0 && errno == EINTR) {
        pipe.submit(buffer, 0);
        continue;
      }
      if (n <= 0) {
        const int error = errno;
        pipe.submit(buffer, 0);
        if (n < 0) return Error{system_error_text(error)};
        break;
      }
      pipe.submit(buffer, static_cast<std::size_t>(n));
      result.digest.size += static_cast<std::uint64_t>(n);
    }
    (void)pipe.finish();
  }
  result.digest.sha256 = whole.hex_digest();
  if (result.digest.sha256.empty()) return Error{"cannot compute SHA-256"};
  if (index_failure.ok()) {
    Result<ChunkIndex> index = builder.finish();
    if (index.ok()) {
      result.index = std::move(index).value();
    } else {
      index_failure = Error{index.error()};
    }
  }
  if (!index_failure.ok()) result.no_index_reason = index_failure.error();
  return result;
}

}  // namespace ombrel
