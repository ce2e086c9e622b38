#include "update/download.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "common/block_pipe.h"
#include "common/file.h"
#include "common/system_error.h"
#include "crypto/sha256.h"
#include "platform/platform.h"

namespace ombrel {

namespace {

// Blocks in flight between receiving and hashing and writing.
constexpr std::size_t PIPE_BUFFERS = 4;

// The decoded bytes the body may have, if any bound is known.
std::optional<std::uint64_t> body_cap(const DownloadTarget& target) {
  if (target.expected_size && target.size_limit) {
    return std::min(*target.expected_size, *target.size_limit);
  }
  return target.expected_size ? target.expected_size : target.size_limit;
}

Error remove_damaged(const DownloadTarget& target) {
  remove_file(target.temp_path);
  return Error{
      fmt::format("{} is damaged (checksum mismatch); please try again", target.final_path)};
}

// How receiving a body into the file ended; by then no thread of the pipe writes to it.
struct Received {
  Status failed;         // interrupted, or not written: the download's own message
  bool damaged = false;  // longer than allowed: not the file
  std::uint64_t bytes = 0;
  std::string sha256;  // of the bytes received, once all of them are

  [[nodiscard]] bool whole() const { return failed.ok() && !damaged; }
};

// Receiving stays on this thread; hashing and the disk each get one of their own, so the slowest
// stage alone sets the pace.
Received receive_body(HttpBody& body, int fd, const DownloadTarget& target,
                      const ByteCountCallback& on_in_place) {
  Received received;
  Sha256 hash;
  std::vector<BlockPipe::Consumer> stages;
  stages.emplace_back([&hash](std::string_view block) {
    hash.update(block.data(), block.size());
    return Status::success();
  });
  stages.emplace_back([fd](std::string_view block) { return write_all(fd, block); });
  BlockPipe writer(std::move(stages), PIPE_BUFFERS, HTTP_READ_BLOCK);
  const auto report_written = [&] {
    if (!on_in_place) return;
    for (const std::size_t n : writer.take_consumed()) on_in_place(n);
  };
  while (true) {
    report_written();
    char* buffer = writer.acquire();
    if (buffer == nullptr) break;  // a write failed; finish() says why
    ReadOutcome block = body.read(buffer, HTTP_READ_BLOCK);
    if (block.failed()) {
      (void)writer.finish();  // what arrived stays in the file
      report_written();
      // Longer on the wire than its size allows, even if it decoded to little: not the file.
      if (body.over_limit()) {
        received.damaged = true;
      } else {
        received.failed = Error{fmt::format("download interrupted: {}", block.error)};
      }
      return received;
    }
    received.bytes += block.bytes;
    received.damaged = (target.expected_size && received.bytes > *target.expected_size) ||
                       (target.size_limit && received.bytes > *target.size_limit);
    if (block.bytes == 0 || received.damaged) {
      writer.submit(buffer, 0);
      break;
    }
    writer.submit(buffer, block.bytes);
  }
  const Status written = writer.finish();
  report_written();
  if (!written.ok()) {
    received.failed = Error{fmt::format("disk write failed: {}", written.error())};
  } else if (!received.damaged) {
    received.sha256 = hash.hex_digest();
  }
  return received;
}

// A program is made runnable and flushed before the caller gives it its name; then the file is
// closed, whose failure counts too.
Status finish_file(UniqueFd& file, bool program) {
  Status flushed = Status::success();
  if (program) {
    // The umask may have taken bits away; a program must be runnable the moment it has its name.
    flushed = ::fchmod(file.get(), 0755) == 0 ? flush_to_disk(file.get())
                                              : Error{system_error_text(errno)};
  }
  if (Status closed = file.close(); flushed.ok()) flushed = closed;
  if (!flushed.ok()) return Error{fmt::format("disk write failed: {}", flushed.error())};
  return Status::success();
}

}  // namespace

Status download_verified(HttpClient& client, const DownloadTarget& target,
                         const ByteCountCallback& on_in_place) {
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
  const Received received = receive_body(body, file.get(), target, on_in_place);
  // However the download ends, a file that stays (an interrupted .part, a body shorter than
  // listed) holds only the bytes written, nothing set aside behind them. Given back here, once
  // receive_body has stopped the pipe's threads writing, and before the file is closed.
  if (reserving && !(received.whole() && received.bytes == *target.expected_size)) {
    release_unused_space(file.get());
  }
  if (!received.failed.ok()) return received.failed;
  if (received.damaged) return remove_damaged(target);
  // A launcher build is exactly its listed size; a game file may end short (kept for resume).
  if (target.exact_size && received.bytes != target.expected_size) return remove_damaged(target);
  if (Status finished = finish_file(file, target.program); !finished.ok()) return finished;
  if (!digests_match(received.sha256, target.expected_sha256)) return remove_damaged(target);
  return Status::success();
}

}  // namespace ombrel
