#include "update/download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "platform/platform.h"
#include "update/chunk_writer.h"
#include "update/file_ops.h"
#include "update/sha256.h"

namespace ombrel {

namespace {

// Chunks in flight between receiving and the disk.
constexpr std::size_t WRITE_BUFFERS = 4;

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

  Sha256 hash;
  {
    ChunkWriter writer(fd, WRITE_BUFFERS, HTTP_READ_CHUNK);
    const auto report_written = [&] {
      if (!on_chunk) return;
      for (const std::size_t n : writer.take_written()) on_chunk(n);
    };
    while (true) {
      report_written();
      char* buffer = writer.acquire();
      if (buffer == nullptr) break;  // a write failed; finish() says why
      ReadOutcome chunk = body.read(buffer, HTTP_READ_CHUNK);
      if (chunk.failed()) {
        (void)writer.finish();  // what arrived stays in the file
        report_written();
        return Error{fmt::format("download interrupted: {}", chunk.error)};
      }
      if (chunk.bytes == 0) {
        writer.submit(buffer, 0);
        break;
      }
      hash.update(buffer, chunk.bytes);
      writer.submit(buffer, chunk.bytes);
    }
    const Status written = writer.finish();
    report_written();
    if (!written.ok()) return Error{fmt::format("disk write failed: {}", written.error())};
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
