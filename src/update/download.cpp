#include "update/download.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "common/system_error.h"
#include "platform/platform.h"

namespace ombrel {

namespace {

// Files this large get their space set aside before the first write; for small ones the extra
// call would cost more than it saves.
constexpr std::uint64_t RESERVE_FROM = 1 << 20;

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

RequestLimits download_limits(const DownloadTarget& target) {
  return {body_cap(target), {}, true};
}

Result<std::unique_ptr<FileDownload>> FileDownload::open(const DownloadTarget& target,
                                                         ChunkCallback on_chunk) {
  Result<UniqueFd> created = create_fresh_file(target.temp_path, target.program ? 0755 : 0666);
  if (!created.ok()) {
    return Error{fmt::format("cannot write {}: {}", target.temp_path, created.error())};
  }
  return std::unique_ptr<FileDownload>(
      new FileDownload(target, std::move(created.value()), std::move(on_chunk)));
}

FileDownload::FileDownload(const DownloadTarget& target, UniqueFd file, ChunkCallback on_chunk)
    : target_(target), on_chunk_(std::move(on_chunk)), file_(std::move(file)) {
  space_held_ = target.expected_size && *target.expected_size >= RESERVE_FROM;
  if (space_held_) reserve_file_space(file_.get(), *target.expected_size);
  // Receiving stays on the caller's thread; hashing and the disk each get one of their own, so
  // the slowest stage alone sets the pace.
  std::vector<ChunkPipe::Consumer> stages;
  stages.emplace_back([this](std::string_view chunk) {
    hash_.update(chunk.data(), chunk.size());
    return Status::success();
  });
  stages.emplace_back([fd = file_.get()](std::string_view chunk) { return write_all(fd, chunk); });
  writer_ = std::make_unique<ChunkPipe>(std::move(stages), PIPE_BUFFERS, HTTP_READ_CHUNK);
}

FileDownload::~FileDownload() {
  writer_.reset();  // its threads have stopped writing before the space is given back
  release_unused_space_once();
}

void FileDownload::release_unused_space_once() {
  if (space_held_ && file_.valid()) release_unused_space(file_.get());
  space_held_ = false;
}

void FileDownload::report_written() {
  for (const std::size_t n : writer_->take_consumed()) {
    written_ += n;
    if (on_chunk_) on_chunk_(n);
  }
}

Error FileDownload::damaged() {
  remove_file(target_.temp_path);
  return Error{
      fmt::format("{} is damaged (checksum mismatch); please try again", target_.final_path)};
}

std::optional<Status> FileDownload::step(HttpBody& body) {
  report_written();
  char* buffer = writer_->acquire();
  if (buffer == nullptr) return complete();  // a write failed; complete() says why
  ReadOutcome chunk = body.read(buffer, HTTP_READ_CHUNK);
  if (chunk.failed()) {
    writer_->submit(buffer, 0);
    (void)writer_->finish();  // what arrived stays in the file
    report_written();
    // Longer on the wire than its size allows, even if it decoded to little: not the file.
    if (body.over_limit()) return damaged();
    return Error{fmt::format("download interrupted: {}", chunk.error)};
  }
  received_ += chunk.bytes;
  too_long_ = (target_.expected_size && received_ > *target_.expected_size) ||
              (target_.size_limit && received_ > *target_.size_limit);
  if (chunk.bytes == 0 || too_long_) {
    writer_->submit(buffer, 0);
    return complete();
  }
  writer_->submit(buffer, chunk.bytes);
  report_written();  // a chunk taken on this thread counts now, not when the next one comes
  return std::nullopt;
}

Status FileDownload::complete() {
  const Status written = writer_->finish();
  report_written();
  writer_.reset();
  if (!written.ok()) return Error{fmt::format("disk write failed: {}", written.error())};
  if (too_long_) return damaged();
  if (received_ == target_.expected_size) space_held_ = false;  // all of it written
  release_unused_space_once();
  Status flushed = Status::success();
  if (target_.program) {
    // The umask may have taken bits away; a program must be runnable the moment it has its name.
    flushed = ::fchmod(file_.get(), 0755) == 0 ? flush_to_disk(file_.get())
                                               : Error{system_error_text(errno)};
  }
  if (Status closed = file_.close(); flushed.ok()) flushed = closed;
  if (!flushed.ok()) return Error{fmt::format("disk write failed: {}", flushed.error())};
  if (!digests_match(hash_.hex_digest(), target_.expected_sha256)) return damaged();
  return Status::success();
}

Status download_verified(HttpClient& client, const DownloadTarget& target,
                         const ChunkCallback& on_chunk) {
  Result<HttpBody> response = client.get(target.address, download_limits(target));
  if (!response.ok()) {
    return Error{fmt::format("download failed ({}): {}", target.address, response.error())};
  }
  Result<std::unique_ptr<FileDownload>> opened = FileDownload::open(target, on_chunk);
  if (!opened.ok()) return Error{opened.error()};
  FileDownload& file = *opened.value();
  while (true) {
    if (std::optional<Status> ended = file.step(response.value())) return *ended;
  }
}

}  // namespace ombrel
