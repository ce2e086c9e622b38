#include "update/download.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "common/chunk_pipe.h"
#include "common/file.h"
#include "common/system_error.h"
#include "crypto/sha256.h"
#include "platform/platform.h"

namespace ombrel {

namespace {

// Chunks in flight between receiving and hashing and writing.
constexpr std::size_t PIPE_BUFFERS = 4;

// The decoded bytes the body may have, if any bound is known.
std::optional<std::uint64_t> body_cap(const DownloadTarget& target) {
  if (target.expected_size && target.size_limit) {
    return std::min(*target.expected_size, *target.size_limit);
  }
  return target.expected_size ? target.expected_size : target.size_limit;
}

}  // namespace

Status download_verified(HttpClient& client, const DownloadTarget& target,
                         const ChunkCallback& on_chunk) {
  Result<HttpBody> response =
      client.get(target.address, {.body_bytes = body_cap(target), .rate_floor = true});
  if (!response.ok()) {
    return Error{fmt::format("download failed ({}): {}", target.address, response.error())};
  }
  HttpBody& body = response.value();

  Result<UniqueFd> created = create_fresh_file(target.temp_path, target.program ? 0755 : 0666);
  if (!created.ok()) {
    return Error{fmt::format("cannot write {}: {}", target.temp_path, created.error())};
  }
  UniqueFd& file = created.value();
  const bool reserving = target.expected_size && reserves_space(*target.expected_size);
  if (reserving) reserve_file_space(file.get(), *target.expected_size);
  // However the download ends, a file that stays (an interrupted .part, a body shorter than
  // listed) holds only the bytes written, nothing set aside behind them. Declared before the
  // pipe, so it acts once the pipe's threads have stopped writing.
  struct UnusedSpace {
    const UniqueFd& file;
    bool held;
    void release() {
      if (held && file.valid()) release_unused_space(file.get());
      held = false;
    }
    ~UnusedSpace() { release(); }
  } unused{file, reserving};
  const auto damaged = [&] {
    remove_file(target.temp_path);
    return Error{
        fmt::format("{} is damaged (checksum mismatch); please try again", target.final_path)};
  };

  Sha256 hash;
  std::uint64_t received = 0;
  bool too_long = false;
  {
    // Receiving stays on this thread; hashing and the disk each get one of their own, so the
    // slowest stage alone sets the pace.
    std::vector<ChunkPipe::Consumer> stages;
    stages.emplace_back([&hash](std::string_view chunk) {
      hash.update(chunk.data(), chunk.size());
      return Status::success();
    });
    stages.emplace_back([fd = file.get()](std::string_view chunk) { return write_all(fd, chunk); });
    ChunkPipe writer(std::move(stages), PIPE_BUFFERS, HTTP_READ_CHUNK);
    const auto report_written = [&] {
      if (!on_chunk) return;
      for (const std::size_t n : writer.take_consumed()) on_chunk(n);
    };
    while (true) {
      report_written();
      char* buffer = writer.acquire();
      if (buffer == nullptr) break;  // a write failed; finish() says why
      ReadOutcome chunk = body.read(buffer, HTTP_READ_CHUNK);
      if (chunk.failed()) {
        (void)writer.finish();  // what arrived stays in the file
        report_written();
        // Longer on the wire than its size allows, even if it decoded to little: not the file.
        if (body.over_limit()) return damaged();
        return Error{fmt::format("download interrupted: {}", chunk.error)};
      }
      received += chunk.bytes;
      too_long = (target.expected_size && received > *target.expected_size) ||
                 (target.size_limit && received > *target.size_limit);
      if (chunk.bytes == 0 || too_long) {
        writer.submit(buffer, 0);
        break;
      }
      writer.submit(buffer, chunk.bytes);
    }
    const Status written = writer.finish();
    report_written();
    if (!written.ok()) return Error{fmt::format("disk write failed: {}", written.error())};
  }
  if (too_long || (target.exact_size && received != target.expected_size)) return damaged();
  if (received == target.expected_size) unused.held = false;  // all of it written
  unused.release();
  Status flushed = Status::success();
  if (target.program) {
    // The umask may have taken bits away; a program must be runnable the moment it has its name.
    flushed = ::fchmod(file.get(), 0755) == 0 ? flush_to_disk(file.get())
                                              : Error{system_error_text(errno)};
  }
  if (Status closed = file.close(); flushed.ok()) flushed = closed;
  if (!flushed.ok()) return Error{fmt::format("disk write failed: {}", flushed.error())};
  if (!digests_match(hash.hex_digest(), target.expected_sha256)) return damaged();
  return Status::success();
}

}  // namespace ombrel
