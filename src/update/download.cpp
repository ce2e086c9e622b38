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

// Blocks in flight between receiving and hashing and writing.
constexpr std::size_t PIPE_BUFFERS = 4;

// How long a step waits for the disk to free a buffer before handing control back, so a slow
// disk cannot keep the other transfers and a stop request waiting.
constexpr std::chrono::milliseconds ROOM_WAIT{100};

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

}  // namespace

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

RequestLimits download_limits(const DownloadTarget& target) {
  return {.body_bytes = body_cap(target), .rate_floor = true};
}

Result<std::unique_ptr<FileDownload>> FileDownload::open(const DownloadTarget& target,
                                                         ByteCountCallback on_in_place) {
  Result<UniqueFd> created = create_fresh_file(target.temp_path, target.program ? 0755 : 0666);
  if (!created.ok()) {
    return Error{fmt::format("cannot write {}: {}", target.temp_path, created.error())};
  }
  return std::unique_ptr<FileDownload>(
      new FileDownload(target, std::move(created.value()), std::move(on_in_place)));
}

FileDownload::FileDownload(const DownloadTarget& target, UniqueFd file,
                           ByteCountCallback on_in_place)
    : target_(target), on_in_place_(std::move(on_in_place)), file_(std::move(file)) {
  space_held_ = target.expected_size && reserves_space(*target.expected_size);
  if (space_held_) reserve_file_space(file_.get(), *target.expected_size);
  // Receiving stays on the caller's thread; hashing and the disk each get one of their own, so
  // the slowest stage alone sets the pace.
  std::vector<BlockPipe::Consumer> stages;
  stages.emplace_back([this](std::string_view block) {
    hash_.update(block.data(), block.size());
    return Status::success();
  });
  stages.emplace_back([fd = file_.get()](std::string_view block) { return write_all(fd, block); });
  if (target.chunk_index_sha256) {
    // The index is the file's map for later patches: worth two cores (its cuts and its digests
    // each as fast as the file's own digest), never the download itself.
    indexer_ = std::make_unique<SplitIndexBuilder>();
    stages.emplace_back([this](std::string_view block) {
      indexer_->find_cuts(block);
      return Status::success();
    });
    stages.emplace_back([this](std::string_view block) {
      indexer_->digest(block);
      return Status::success();
    });
  }
  writer_ = std::make_unique<BlockPipe>(std::move(stages), PIPE_BUFFERS, HTTP_READ_BLOCK);
}

FileDownload::~FileDownload() {
  if (indexer_) indexer_->abandon();  // its digest side may wait on a block never cut
  writer_.reset();  // its threads have stopped writing before the space is given back
  release_unused_space_once();
}

// However the download ends, a file that stays (an interrupted .part, a body shorter than
// listed) holds only the bytes written, nothing set aside behind them.
void FileDownload::release_unused_space_once() {
  if (space_held_ && file_.valid()) release_unused_space(file_.get());
  space_held_ = false;
}

void FileDownload::report_written() {
  for (const std::size_t n : writer_->take_consumed()) {
    written_ += n;
    if (on_in_place_) on_in_place_(n);
  }
}

std::optional<Status> FileDownload::step(HttpBody& body) {
  report_written();
  const std::optional<char*> room = writer_->acquire_within(ROOM_WAIT);
  if (!room) return std::nullopt;  // the disk is behind; the caller comes back
  char* buffer = *room;
  if (buffer == nullptr) return complete();  // a write failed; complete() says why
  ReadOutcome block = body.read(buffer, HTTP_READ_BLOCK);
  if (block.failed()) {
    writer_->submit(buffer, 0);
    if (indexer_) indexer_->abandon();
    (void)writer_->finish();  // what arrived stays in the file
    report_written();
    // Longer on the wire than its size allows, even if it decoded to little: not the file.
    if (body.over_limit()) return remove_damaged(target_);
    return Error{fmt::format("download interrupted: {}", block.error)};
  }
  received_ += block.bytes;
  too_long_ = (target_.expected_size && received_ > *target_.expected_size) ||
              (target_.size_limit && received_ > *target_.size_limit);
  if (block.bytes == 0 || too_long_) {
    writer_->submit(buffer, 0);
    return complete();
  }
  writer_->submit(buffer, block.bytes);
  report_written();  // a block taken on this thread counts now, not when the next one comes
  return std::nullopt;
}

Status FileDownload::complete() {
  const Status written = writer_->finish();
  report_written();
  // After a failed write the other stages skip what is left: a digest side waiting on its cuts
  // would wait for nothing.
  if (!written.ok() && indexer_) indexer_->abandon();
  writer_.reset();
  if (written.ok() && !too_long_ && received_ == target_.expected_size) {
    space_held_ = false;  // all of it written
  }
  release_unused_space_once();
  if (!written.ok()) return Error{fmt::format("disk write failed: {}", written.error())};
  if (too_long_) return remove_damaged(target_);
  // A launcher build is exactly its listed size; a game file may end short (kept for resume).
  if (target_.exact_size && received_ != target_.expected_size) return remove_damaged(target_);
  if (Status finished = finish_file(file_, target_.program); !finished.ok()) return finished;
  if (!digests_match(hash_.hex_digest(), target_.expected_sha256)) return remove_damaged(target_);
  keep_index_if_named();
  return Status::success();
}

void FileDownload::keep_index_if_named() {
  if (!indexer_) return;
  Result<ChunkIndex> made = indexer_->finish();
  indexer_.reset();
  if (!made.ok()) return;
  const std::string bytes = write_chunk_index(made.value());
  Sha256 digest;
  digest.update(bytes.data(), bytes.size());
  if (digests_match(digest.hex_digest(), *target_.chunk_index_sha256)) {
    index_ = std::move(made.value());
  }
}

Status download_verified(HttpClient& client, const DownloadTarget& target,
                         const ByteCountCallback& on_in_place) {
  Result<HttpBody> response = client.get(target.address, download_limits(target));
  if (!response.ok()) {
    return Error{fmt::format("download failed ({}): {}", target.address, response.error())};
  }
  Result<std::unique_ptr<FileDownload>> opened = FileDownload::open(target, on_in_place);
  if (!opened.ok()) return Error{opened.error()};
  FileDownload& file = *opened.value();
  while (true) {
    if (std::optional<Status> ended = file.step(response.value())) return *ended;
  }
}

}  // namespace ombrel
