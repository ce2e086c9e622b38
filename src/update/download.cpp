#include "update/download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "platform/platform.h"
#include "update/file_ops.h"
#include "update/sha256.h"

namespace ombrel {

namespace {

// Writes all bytes; the error is the system's description.
Status write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{system_error_text(errno)};
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return Status::success();
}

class FileCloser {
 public:
  explicit FileCloser(int fd) : fd_(fd) {}
  ~FileCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;
  // Closes now; a late write error (a full disk on some file systems) shows up here.
  int close_now() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

}  // namespace

Status download_verified(HttpClient& client, const std::string& address,
                         const std::string& temp_path, std::string_view expected_sha256,
                         const std::string& final_path, const ChunkCallback& on_chunk) {
  Result<HttpBody> response = client.get(address);
  if (!response.ok())
    return Error{fmt::format("download failed ({}): {}", address, response.error())};
  HttpBody& body = response.value();

  const int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Error{fmt::format("cannot write {}: {}", temp_path, system_error_text(errno))};
  FileCloser file(fd);

  const auto buffer = std::make_unique<char[]>(HTTP_READ_CHUNK);
  Sha256 hash;
  while (true) {
    ReadOutcome chunk = body.read(buffer.get(), HTTP_READ_CHUNK);
    if (chunk.failed()) return Error{fmt::format("download interrupted: {}", chunk.error)};
    if (chunk.bytes == 0) break;
    hash.update(buffer.get(), chunk.bytes);
    if (Status written = write_all(fd, buffer.get(), chunk.bytes); !written.ok()) {
      return Error{fmt::format("disk write failed: {}", written.error())};
    }
    if (on_chunk) on_chunk(chunk.bytes);
  }
  if (file.close_now() != 0) {
    return Error{fmt::format("disk write failed: {}", system_error_text(errno))};
  }
  if (!digests_match(hash.hex_digest(), expected_sha256)) {
    remove_file(temp_path);
    return Error{fmt::format("{} is damaged (checksum mismatch); please try again", final_path)};
  }
  return Status::success();
}

}  // namespace ombrel
