#include "update/local_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "common/block_pipe.h"
#include "common/file.h"
#include "common/system_error.h"
#include "crypto/sha256.h"
#include "platform/platform.h"

namespace ombrel {

namespace {

// Large blocks keep the system calls per gigabyte few; a few in flight let reading, hashing and
// writing overlap.
constexpr std::size_t COPY_BLOCK = 1 << 20;
constexpr std::size_t PIPE_BUFFERS = 4;

bool stop_requested(const StopSignal* stop) {
  return stop != nullptr && stop->requested();
}

Error not_the_bytes(const std::string& source_path) {
  return Error{fmt::format("the installed copy {} is not the file's bytes", source_path)};
}

Error cannot_read(const std::string& path, const std::string& why) {
  return Error{fmt::format("cannot read {}: {}", path, why)};
}

// What one pass over a file read.
struct Pass {
  Status status = Status::success();
  std::uint64_t bytes = 0;
  std::string sha256;
};

ssize_t read_retrying(int fd, char* buffer, std::size_t size) {
  ssize_t n = -1;
  do {
    n = ::read(fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

// Reads `from` to its end, hashing every block and, when `to` is open, writing it there, each on
// a thread of its own. Reading ends once past `size`: a file that grew is not the file, and must
// not fill the disk.
Pass read_through(int from, const std::string& from_name, int to, std::uint64_t size,
                  const ByteCountCallback& on_in_place, const StopSignal* stop) {
#ifdef POSIX_FADV_SEQUENTIAL
  (void)posix_fadvise(from, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  Pass pass;
  Sha256 hash;
  {
    std::vector<BlockPipe::Consumer> stages;
    stages.emplace_back([&hash](std::string_view block) {
      hash.update(block.data(), block.size());
      return Status::success();
    });
    if (to >= 0) {
      stages.emplace_back([to](std::string_view block) { return write_all(to, block); });
    }
    BlockPipe pipe(std::move(stages), PIPE_BUFFERS, COPY_BLOCK);
    const auto report = [&] {
      for (const std::size_t n : pipe.take_consumed()) {
        if (on_in_place) on_in_place(n);
      }
    };
    while (true) {
      if (stop_requested(stop)) {
        pass.status = Error{std::string(STOPPED_TEXT)};
        break;
      }
      char* buffer = pipe.acquire();
      if (buffer == nullptr) break;  // a write failed; finish() says why
      const ssize_t n = read_retrying(from, buffer, COPY_BLOCK);
      if (n <= 0) {
        const int error = errno;
        pipe.submit(buffer, 0);
        if (n < 0) pass.status = cannot_read(from_name, system_error_text(error));
        break;
      }
      pass.bytes += static_cast<std::uint64_t>(n);
      if (pass.bytes > size) {
        pipe.submit(buffer, 0);
        break;
      }
      pipe.submit(buffer, static_cast<std::size_t>(n));
      report();
    }
    const Status written = pipe.finish();
    report();
    if (!written.ok()) return {Error{fmt::format("disk write failed: {}", written.error())}};
  }
  pass.sha256 = hash.hex_digest();
  return pass;
}

// A pass that read exactly the file the target asks for.
Status verdict(const Pass& pass, const DownloadTarget& target, const std::string& source_path) {
  if (!pass.status.ok()) return pass.status;
  if (pass.bytes != *target.expected_size || !digests_match(pass.sha256, target.expected_sha256)) {
    return not_the_bytes(source_path);
  }
  return Status::success();
}

// The clone holds whatever the source held at that moment: its bytes are read back to know.
Status verify_clone(const std::string& source_path, const DownloadTarget& target,
                    const ByteCountCallback& on_in_place, const StopSignal* stop) {
  Result<UniqueFd> opened = open_regular_file(target.temp_path);
  if (!opened.ok()) return cannot_read(target.temp_path, opened.error());
  UniqueFd& clone = opened.value();
  const Pass pass =
      read_through(clone.get(), target.temp_path, -1, *target.expected_size, on_in_place, stop);
  if (Status checked = verdict(pass, target, source_path); !checked.ok()) return checked;
  return finish_file(clone, target.program);
}

Status copy_bytes(int source, const std::string& source_path, const DownloadTarget& target,
                  const ByteCountCallback& on_in_place, const StopSignal* stop) {
  Result<UniqueFd> created = create_fresh_file(target.temp_path, target.program ? 0755 : 0666);
  if (!created.ok()) {
    return Error{fmt::format("cannot write {}: {}", target.temp_path, created.error())};
  }
  UniqueFd& file = created.value();
  // Any file that ends short is removed, so nothing set aside is ever left behind a kept one.
  if (reserves_space(*target.expected_size)) {
    reserve_file_space(file.get(), *target.expected_size);
  }
  const Pass pass =
      read_through(source, source_path, file.get(), *target.expected_size, on_in_place, stop);
  if (Status checked = verdict(pass, target, source_path); !checked.ok()) return checked;
  return finish_file(file, target.program);
}

Status build(const std::string& source_path, const DownloadTarget& target,
             const ByteCountCallback& on_in_place, const StopSignal* stop, bool& cloned) {
  if (!target.expected_size) {
    return Error{fmt::format("cannot copy {}: the file's size is not known", source_path)};
  }
  if (stop_requested(stop)) return Error{std::string(STOPPED_TEXT)};
  Result<UniqueFd> opened = open_regular_file(source_path);
  if (!opened.ok()) return cannot_read(source_path, opened.error());
  const int source = opened.value().get();
  struct stat info {};
  if (::fstat(source, &info) != 0) return cannot_read(source_path, system_error_text(errno));
  if (static_cast<std::uint64_t>(info.st_size) != *target.expected_size) {
    return not_the_bytes(source_path);
  }
  if (clone_file(source, target.temp_path).ok()) {
    cloned = true;
    return verify_clone(source_path, target, on_in_place, stop);
  }
  return copy_bytes(source, source_path, target, on_in_place, stop);
}

}  // namespace

LocalCopyOutcome copy_local_file(const std::string& source_path, const DownloadTarget& target,
                                 const ByteCountCallback& on_in_place, const StopSignal* stop) {
  LocalCopyOutcome outcome;
  outcome.status = build(source_path, target, on_in_place, stop, outcome.cloned);
  if (!outcome.status.ok()) {
    remove_file(target.temp_path);
    outcome.cloned = false;
  }
  return outcome;
}

}  // namespace ombrel
