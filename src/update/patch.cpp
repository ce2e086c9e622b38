#include "update/patch.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <thread>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "chunks/chunk_cutter.h"
#include "chunks/chunk_index.h"
#include "chunks/chunker.h"
#include "chunks/patch_plan.h"
#include "common/file.h"
#include "common/stop_signal.h"
#include "common/system_error.h"
#include "crypto/sha256.h"
#include "platform/platform.h"
#include "update/chunk_sources.h"

namespace ombrel {

namespace {

constexpr std::size_t BASIS_BLOCK = 1 << 20;
// A basis is read no further than this many times the new file's size (and one chunk more): its
// chunks beyond that are unlikely to be of use, and a huge basis would cost minutes.
constexpr std::uint64_t BASIS_READ_FACTOR = 2;

// The patch cannot go on as planned, for this reason: the whole download takes over.
struct FallBack {
  std::string cause;
};
// The run fails with this (a dropped connection, a full disk, a stop): what is in the temporary
// file is the new file's beginning, a basis for the next run.
struct Fail {
  Error error;
};
using Step = std::variant<std::monostate, FallBack, Fail>;

// monostate is the first alternative, so a Step returned as {} means go on.
bool ended(const Step& step) {
  return !std::holds_alternative<std::monostate>(step);
}

bool stop_requested(const HttpClient& client) {
  return client.settings().stop && client.settings().stop->requested();
}

// After a server dropped the requests sent ahead, how often the one left is asked again, and
// how long apart: long enough for the server to see the dropped connections close.
constexpr std::size_t LONE_RETRIES = 3;
constexpr std::chrono::milliseconds LONE_RETRY_PAUSE{100};

// Waits `pause`, seeing a stop within 10 ms; false when one came.
bool pause_unless_stopped(const HttpClient& client, std::chrono::milliseconds pause) {
  const auto until = std::chrono::steady_clock::now() + pause;
  while (std::chrono::steady_clock::now() < until) {
    if (stop_requested(client)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return !stop_requested(client);
}

// Fills the whole buffer or fails. pread may return fewer bytes than asked, hence the loop; zero
// bytes before the end means that the file has become shorter than when it was cut.
Status read_at(int fd, char* out, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    const ssize_t got = ::pread(fd, out, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Error{system_error_text(errno)};
    if (got == 0) return Error{"the file ended early"};
    out += got;
    size -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return Status::success();
}

// A regular file to take chunks from, opened; nothing when there is none of any use.
std::optional<UniqueFd> open_basis(const std::string& path) {
  struct stat info {};
  // lstat does not follow a link, so a symbolic link is refused as a basis, as is an empty file,
  // which has no chunk to give.
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0) {
    return std::nullopt;
  }
  Result<UniqueFd> opened = open_regular_file(path);
  if (!opened.ok()) return std::nullopt;
  return std::move(opened.value());
}

// Whether the file system of the open file `fd` has `size` bytes free.
bool room_for(int fd, std::uint64_t size) {
  struct statvfs info {};
  if (::fstatvfs(fd, &info) != 0) return true;  // not known: the writes will tell
  return std::uint64_t{info.f_bavail} * info.f_frsize >= size;
}

// Cuts one basis as the publisher cut the file, telling `table` of every chunk, until `limit`
// bytes are read or the table holds every chunk.
Status cut_basis(int fd, std::size_t basis, std::uint64_t limit, ChunkTable& table,
                 const HttpClient& client) {
  ChunkCutter<Chunker> cutter;
  const auto offer = [&](const CutChunk& chunk) {
    table.offer(chunk.sha256, chunk.length, HeldChunk{basis, chunk.offset});
    return Status::success();
  };
  std::vector<char> block(BASIS_BLOCK);
  std::uint64_t read = 0;
  while (!table.all_held()) {
    if (stop_requested(client)) return Error{std::string(STOPPED_TEXT)};
    // The open chunk at the limit is left unfinished: its bytes are not all read.
    if (read >= limit) return Status::success();
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), limit - read));
    const ssize_t got = ::read(fd, block.data(), want);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Error{system_error_text(errno)};
    if (got == 0) break;
    read += static_cast<std::uint64_t>(got);
    if (Status fed =
            cutter.feed(std::string_view(block.data(), static_cast<std::size_t>(got)), offer);
        !fed.ok()) {
      return fed;
    }
  }
  if (!table.all_held()) return cutter.finish(offer);
  return Status::success();
}

class PatchWriter {
 public:
  PatchWriter(HttpClient& client, const DownloadTarget& target, ChunkTable& index,
              ChunkSources& sources, int out, const ByteCountCallback& on_in_place,
              const ByteCountCallback& on_reused, PatchOutcome& outcome)
      : client_(client),
        target_(target),
        index_(index),
        sources_(sources),
        used_(sources.size(), false),
        out_(out),
        on_in_place_(on_in_place),
        on_reused_(on_reused),
        outcome_(outcome) {}

  // The steps in file order; the range requests of the next missing runs are sent ahead, up to
  // the client's transfers in flight, so their round trips overlap while the file is still
  // written in order, each chunk checked as its turn comes.
  Step run() {
    std::vector<PatchStep> steps;
    plan_from(steps, 0, 0);
    for (std::size_t i = 0; i < steps.size();) {
      if (stop_requested(client_)) return Fail{Error{std::string(STOPPED_TEXT)}};
      const PatchStep& step = steps[i];
      if (step.held) {
        const std::optional<Step> copied = copy(step);
        if (!copied) {
          // The source does not hold what it was indexed with (changed behind the verification
          // cache, or gone): none of its chunks is trusted, they are fetched with the rest. The
          // requests sent ahead were for the old plan.
          index_.forget(step.held->basis);
          const PatchStep from = step;
          steps.resize(i);
          plan_from(steps, from.first_chunk, from.offset);
          ahead_.clear();
          sent_up_to_ = i;
          continue;
        }
        if (ended(*copied)) return *copied;
        ++i;
        continue;
      }
      send_ahead(steps, i);
      std::variant<Step, Unanswered> done = fetch(step, ahead_.front().body);
      if (const Unanswered* lost = std::get_if<Unanswered>(&done)) {
        // Refused or dropped unanswered while others were asked (they may be answered by now):
        // the server takes fewer connections than that. From here one request at a time, this
        // one again first. The requests given up close their connections, which the server may
        // not have seen yet when this one comes again: alone, it is asked a few times more, a
        // moment apart.
        if (most_ahead_ == 1 && lone_retries_left_ == 0) return Fail{lost->error};
        if (most_ahead_ == 1) {
          --lone_retries_left_;
          if (!pause_unless_stopped(client_, LONE_RETRY_PAUSE)) {
            return Fail{Error{std::string(STOPPED_TEXT)}};
          }
        } else {
          lone_retries_left_ = LONE_RETRIES;
        }
        --outcome_.requests;
        ahead_.clear();
        sent_up_to_ = i;
        most_ahead_ = 1;
        client_.limit_connections(1);
        continue;
      }
      if (most_ahead_ == 1) lone_retries_left_ = 0;  // answered: the server has caught up
      ahead_.pop_front();
      if (ended(std::get<Step>(done))) return std::get<Step>(done);
      ++i;
    }
    return {};
  }

  // Covers just the bytes put so far, so it stands for the file only after run has finished every
  // step.
  [[nodiscard]] std::string hex_digest() { return whole_.hex_digest(); }

  // The named sources that gave at least one chunk.
  [[nodiscard]] std::vector<std::string> used_names() const {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < used_.size(); ++i) {
      if (used_[i] && !sources_.name(i).empty()) names.push_back(sources_.name(i));
    }
    return names;
  }

 private:
  // The steps from `first_chunk` (at byte `offset`) to the end, after `steps`.
  void plan_from(std::vector<PatchStep>& steps, std::size_t first_chunk, std::uint64_t offset) {
    for (std::size_t chunk = first_chunk; chunk < index_.size();) {
      steps.push_back(patch_step_at(index_, chunk, offset));
      chunk += steps.back().chunk_count;
      offset += steps.back().length;
    }
  }

  [[nodiscard]] bool is_indexed(std::size_t chunk, std::string_view bytes) {
    chunk_hash_.update(bytes.data(), bytes.size());
    const std::optional<Sha256Digest> digest = chunk_hash_.finish_and_restart();
    return digest && *digest == index_.digest(chunk);
  }

  // One chunk of the new file, its digest checked, into place.
  Step put(std::size_t chunk, std::string_view bytes, bool fetched) {
    if (fetched && !is_indexed(chunk, bytes)) {
      return FallBack{fmt::format("chunk {} from the server is not the index's", chunk)};
    }
    whole_.update(bytes.data(), bytes.size());
    if (Status written = write_all(out_, bytes); !written.ok()) {
      return Fail{Error{fmt::format("disk write failed: {}", written.error())}};
    }
    (fetched ? outcome_.fetched_bytes : outcome_.reused_bytes) += bytes.size();
    if (on_in_place_) on_in_place_(bytes.size());
    if (!fetched && on_reused_) on_reused_(bytes.size());
    return {};
  }

  // The held chunk, read and checked before it is written; nothing when its source does not
  // hold it.
  std::optional<Step> copy(const PatchStep& step) {
    buffer_.resize(static_cast<std::size_t>(step.length));
    const Result<int> fd = sources_.descriptor(step.held->basis);
    if (!fd.ok()) return std::nullopt;
    if (Status got = read_at(fd.value(), buffer_.data(), buffer_.size(), step.held->offset);
        !got.ok()) {
      return std::nullopt;
    }
    const std::string_view bytes(buffer_.data(), buffer_.size());
    if (!is_indexed(step.first_chunk, bytes)) return std::nullopt;
    used_[step.held->basis] = true;
    return put(step.first_chunk, bytes, false);
  }

  // Starts the range requests of the missing runs from step `from` on, until that many are out.
  void send_ahead(const std::vector<PatchStep>& steps, std::size_t from) {
    sent_up_to_ = std::max(sent_up_to_, from);
    while (sent_up_to_ < steps.size() && (ahead_.empty() || ahead_.size() < most_ahead_)) {
      const PatchStep& step = steps[sent_up_to_++];
      if (step.held) continue;
      const ByteRange range{step.offset, step.offset + step.length - 1};
      ahead_.push_back(
          Ahead{range, client_.start_get_range(target_.address, range,
                                               {.body_bytes = step.length, .rate_floor = true})});
    }
  }

  // A fetch's outcome, or: its request was left unanswered (see run).
  struct Unanswered {
    Error error;
  };

  std::variant<Step, Unanswered> fetch(const PatchStep& step, Result<HttpBody>& response) {
    ++outcome_.requests;
    const ByteRange range{step.offset, step.offset + step.length - 1};
    Status answered = response.ok() ? client_.wait_for(response.value()) : Error{response.error()};
    if (answered.ok()) {
      const bool lost = response.value().unanswered();
      answered = response.value().response();
      if (!answered.ok() && lost && !stop_requested(client_)) {
        return Unanswered{
            Error{fmt::format("download failed ({}): {}", target_.address, answered.error())}};
      }
    }
    if (!answered.ok()) {
      // A server that answers but refuses ranges refuses them on every run: only the whole
      // download can get past it. Without an answer the whole download would fare no better.
      if (!stop_requested(client_) && response.ok() && client_.response_status() != 0) {
        return FallBack{fmt::format("the server refused the range request for bytes {} to {}: {}",
                                    range.first, range.last, answered.error())};
      }
      return Fail{
          Error{fmt::format("download failed ({}): {}", target_.address, answered.error())}};
    }
    HttpBody& body = response.value();
    if (!body.range_honoured()) {
      return FallBack{fmt::format("the server did not answer the range request for bytes {} to {}",
                                  range.first, range.last)};
    }
    std::size_t chunk = step.first_chunk;
    const std::size_t end = step.first_chunk + step.chunk_count;
    buffer_.clear();
    std::vector<char> block(HTTP_READ_BLOCK);
    while (true) {
      const ReadOutcome got = body.read(block.data(), block.size());
      if (got.failed()) {
        if (body.over_limit())
          return FallBack{"the answer to a range request is longer than the range"};
        return Fail{Error{fmt::format("download interrupted: {}", got.error)}};
      }
      if (got.bytes == 0) break;
      std::string_view rest(block.data(), got.bytes);
      while (!rest.empty()) {
        if (chunk == end) return FallBack{"the answer to a range request is longer than the range"};
        const std::size_t want = index_.length(chunk) - buffer_.size();
        const std::size_t take = std::min(want, rest.size());
        buffer_.insert(buffer_.end(), rest.begin(),
                       rest.begin() + static_cast<std::ptrdiff_t>(take));
        rest.remove_prefix(take);
        if (buffer_.size() == index_.length(chunk)) {
          Step put_one = put(chunk, std::string_view(buffer_.data(), buffer_.size()), true);
          if (ended(put_one)) return put_one;
          buffer_.clear();
          ++chunk;
        }
      }
    }
    if (chunk != end) {
      // Ended cleanly: a server that cuts its ranges short does so again next run.
      return FallBack{fmt::format("the answer to the range request for bytes {} to {} ended early",
                                  range.first, range.last)};
    }
    return {};
  }

  HttpClient& client_;
  const DownloadTarget& target_;
  ChunkTable& index_;
  ChunkSources& sources_;
  std::vector<bool> used_;  // per source: a chunk of it was copied
  int out_;
  const ByteCountCallback& on_in_place_;
  const ByteCountCallback& on_reused_;
  PatchOutcome& outcome_;
  Sha256 whole_;
  Sha256 chunk_hash_;
  std::vector<char> buffer_;
  // Range requests sent, in file order: the front one is the next missing run's.
  struct Ahead {
    ByteRange range;
    Result<HttpBody> body;
  };
  std::deque<Ahead> ahead_;
  std::size_t lone_retries_left_ = 0;  // see run()
  std::size_t sent_up_to_ = 0;         // steps before this have had their request sent
  std::size_t most_ahead_ = std::max<std::size_t>(1, client_.settings().parallel_transfers);
};

// The index the table was read from, for the store of installed files' indexes.
ChunkIndex index_of(const ChunkTable& table, std::uint64_t file_size) {
  ChunkIndex index{file_size, {}};
  index.chunks.reserve(table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    index.chunks.push_back({table.length(i), table.digest(i)});
  }
  return index;
}

// The new file written from `table`'s held chunks and ranges; the caller falls back on a
// FallBack.
Step write_patch(HttpClient& client, const DownloadTarget& target, ChunkTable& table,
                 ChunkSources& bases, bool part_is_basis, const ByteCountCallback& on_in_place,
                 const ByteCountCallback& on_reused, PatchOutcome& outcome) {
  if (stop_requested(client)) return Fail{Error{std::string(STOPPED_TEXT)}};
  // The earlier temporary file is read through its descriptor from here on: its name is free for
  // the new one.
  if (part_is_basis) remove_file(target.temp_path);
  Result<UniqueFd> created = create_fresh_file(target.temp_path);
  if (!created.ok()) {
    return Fail{Error{fmt::format("cannot write {}: {}", target.temp_path, created.error())}};
  }
  UniqueFd& file = created.value();
  const bool reserving = reserves_space(*target.expected_size);
  if (reserving) reserve_file_space(file.get(), *target.expected_size);
  PatchWriter writer(client, target, table, bases, file.get(), on_in_place, on_reused, outcome);
  if (Step done = writer.run(); ended(done)) {
    // A .part that stays for the next run holds only the bytes written.
    if (reserving) release_unused_space(file.get());
    return done;
  }
  if (Status closed = file.close(); !closed.ok()) {
    return Fail{Error{fmt::format("disk write failed: {}", closed.error())}};
  }
  if (!digests_match(writer.hex_digest(), target.expected_sha256)) {
    return FallBack{"the file put together from its chunks is not the manifest's"};
  }
  outcome.reused_from = writer.used_names();
  outcome.index = index_of(table, *target.expected_size);
  return {};
}

// The index fetched, the local bases cut and the installed chunks offered, then the patch.
Step patch(HttpClient& client, const DownloadTarget& target, const ChunkIndexSource& source,
           ChunkSources& bases, InstalledChunks* installed, bool part_is_basis,
           const ByteCountCallback& on_in_place, const ByteCountCallback& on_reused,
           PatchOutcome& outcome) {
  ++outcome.requests;
  ChunkTable table;
  if (Status fetched = fetch_chunk_index(client, source, *target.expected_size, table);
      !fetched.ok()) {
    return FallBack{fetched.error()};
  }
  table.ready();
  const std::uint64_t limit = BASIS_READ_FACTOR * *target.expected_size + CHUNK_MAX_SIZE;
  for (std::size_t i = 0; i < bases.size() && !table.all_held(); ++i) {
    if (Status cut = cut_basis(bases.descriptor(i).value(), i, limit, table, client); !cut.ok()) {
      if (stop_requested(client)) return Fail{Error{std::string(STOPPED_TEXT)}};
      return FallBack{fmt::format("a local copy could not be read: {}", cut.error())};
    }
  }
  if (installed != nullptr && !table.all_held()) {
    installed->offer(table, bases, target.final_path);
  }
  return write_patch(client, target, table, bases, part_is_basis, on_in_place, on_reused, outcome);
}

// How the patch ended, in `outcome`: a FallBack gives back its counts and downloads the whole
// file.
void settle(Step done, HttpClient& client, const DownloadTarget& target,
            const ByteCountCallback& on_in_place, const ByteCountCallback& on_withdraw,
            PatchOutcome& outcome) {
  if (const Fail* failed = std::get_if<Fail>(&done)) {
    outcome.status = failed->error;
    return;
  }
  if (const FallBack* fell = std::get_if<FallBack>(&done)) {
    outcome.fell_back = fell->cause;
    if (on_withdraw) on_withdraw(outcome.fetched_bytes + outcome.reused_bytes);
    outcome.fetched_bytes = outcome.reused_bytes = 0;
    outcome.requests = 0;
    outcome.reused_from.clear();
    outcome.index.reset();
    outcome.status = download_verified(client, target, on_in_place);
    return;
  }
  outcome.patched = true;
}

}  // namespace

PatchOutcome download_patched(HttpClient& client, const DownloadTarget& target,
                              const ChunkIndexSource& index, const ByteCountCallback& on_in_place,
                              const ByteCountCallback& on_withdraw,
                              const ByteCountCallback& on_reused, InstalledChunks* installed) {
  PatchOutcome outcome;
  ChunkSources bases;
  bool part_is_basis = false;
  if (!target.program && target.expected_size) {
    if (std::optional<UniqueFd> older = open_basis(target.final_path)) {
      bases.add_open(std::move(*older));
    }
    if (std::optional<UniqueFd> part = open_basis(target.temp_path)) {
      // Kept open beside the new file it needs room of its own; where the disk has none, its
      // chunks are given up first, so a patch never needs more space than the whole download.
      if (room_for(part->get(), *target.expected_size)) {
        bases.add_open(std::move(*part));
        part_is_basis = true;
      } else {
        remove_file(target.temp_path);
      }
    }
  }
  if (installed != nullptr && !installed->any()) installed = nullptr;
  if (bases.size() == 0 && (installed == nullptr || target.program || !target.expected_size)) {
    outcome.status = download_verified(client, target, on_in_place);
    return outcome;
  }
  Step done = patch(client, target, index, bases, installed, part_is_basis, on_in_place, on_reused,
                    outcome);
  bases = ChunkSources();
  settle(std::move(done), client, target, on_in_place, on_withdraw, outcome);
  return outcome;
}

PatchOutcome download_patched(HttpClient& client, const DownloadTarget& target, OfferedIndex& read,
                              const ByteCountCallback& on_in_place,
                              const ByteCountCallback& on_withdraw,
                              const ByteCountCallback& on_reused) {
  PatchOutcome outcome;
  if (target.program || !target.expected_size) {
    outcome.status = download_verified(client, target, on_in_place);
    return outcome;
  }
  outcome.requests = 1;  // the index's, sent before
  Step done =
      write_patch(client, target, read.table, read.sources, false, on_in_place, on_reused, outcome);
  read.sources = ChunkSources();
  settle(std::move(done), client, target, on_in_place, on_withdraw, outcome);
  return outcome;
}

}  // namespace ombrel
