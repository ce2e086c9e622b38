#include "report/event_log.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "common/file.h"
#include "common/paths.h"
#include "common/system_error.h"
#include "report/event_format.h"

namespace ombrel {

namespace {

// Lines waiting for a slow disk; beyond this they are counted, not kept.
constexpr std::size_t MAX_QUEUED_LINES = 10'000;
constexpr auto EXIT_WAIT = std::chrono::seconds(2);

// Only a regular file is a log: opening a FIFO for writing would wait for a reader for ever.
Result<UniqueFd> open_log(const std::string& path) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Error{system_error_text(errno)};
  UniqueFd file(fd);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return Error{system_error_text(errno)};
  if (!S_ISREG(info.st_mode)) return Error{"not a regular file"};
  return file;
}

Result<std::uint64_t> size_of(const UniqueFd& file) {
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return Error{system_error_text(errno)};
  return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace

Status append_to_log(const std::string& folder, const std::vector<std::string>& lines,
                     std::uint64_t limit) {
  if (lines.empty()) return Status::success();
  if (!folder.empty() && !is_directory(folder)) (void)create_folders(folder);
  const std::string path = join_path(folder, LOG_FILE);
  Result<UniqueFd> opened = open_log(path);
  if (!opened.ok()) return Error{opened.error()};
  UniqueFd file = std::move(opened).value();
  Result<std::uint64_t> size = size_of(file);
  if (!size.ok()) return Error{size.error()};

  std::string pending;
  std::uint64_t size_now = size.value();
  for (const std::string& line : lines) {
    if (size_now > 0 && size_now + line.size() > limit) {
      if (Status written = write_all(file.get(), pending); !written.ok()) return written;
      pending.clear();
      (void)file.close();
      if (::rename(path.c_str(), join_path(folder, OLD_LOG_FILE).c_str()) != 0) {
        return Error{system_error_text(errno)};
      }
      opened = open_log(path);
      if (!opened.ok()) return Error{opened.error()};
      file = std::move(opened).value();
      size = size_of(file);
      if (!size.ok()) return Error{size.error()};
      size_now = size.value();
    }
    pending += line;
    size_now += line.size();
  }
  if (Status written = write_all(file.get(), pending); !written.ok()) return written;
  return file.close();
}

struct EventLog::Shared {
  std::string folder;
  std::uint64_t limit = LOG_SIZE_LIMIT;
  LogAppender append;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> queue;
  std::size_t dropped = 0;
  std::uint64_t reported = 0;  // lines handed over, dropped ones included
  std::uint64_t handled = 0;   // of those, written or given up on
  bool stopping = false;
  bool finished = false;

  void write_loop() {
    std::unique_lock lock(mutex);
    while (true) {
      changed.wait(lock, [&] { return !queue.empty() || dropped > 0 || stopping; });
      if (queue.empty() && dropped == 0) break;  // stopping with nothing left
      std::vector<std::string> batch;
      batch.swap(queue);
      const std::size_t dropped_now = std::exchange(dropped, 0);
      const std::uint64_t through = reported;
      lock.unlock();
      try {
        if (dropped_now > 0) {
          batch.push_back(fmt::format("{} log: {} events not written, the disk was too slow\n",
                                      utc_timestamp(std::chrono::system_clock::now()),
                                      dropped_now));
        }
        (void)append(folder, batch, limit);  // a log that cannot be written is no log
      } catch (...) {
        // The batch is lost, not the process: an exception leaving this thread would end it.
      }
      lock.lock();
      handled = through;
      changed.notify_all();
    }
    finished = true;
    changed.notify_all();
  }
};

EventLog::EventLog(std::string folder, std::uint64_t limit, LogAppender append)
    : shared_(std::make_shared<Shared>()) {
  shared_->folder = std::move(folder);
  shared_->limit = limit;
  shared_->append = std::move(append);
  // The thread shares ownership: if the disk hangs at exit it may outlive this object.
  try {
    writer_ = std::thread([shared = shared_] { shared->write_loop(); });
  } catch (const std::system_error&) {
    // No thread to be had: no log. Reports are dropped and nothing waits for a writer.
    shared_->finished = true;
  }
}

EventLog::~EventLog() {
  std::unique_lock lock(shared_->mutex);
  shared_->stopping = true;
  shared_->changed.notify_all();
  const bool done = shared_->changed.wait_for(lock, EXIT_WAIT, [&] { return shared_->finished; });
  lock.unlock();
  if (!writer_.joinable()) return;
  if (done) {
    writer_.join();
  } else {
    writer_.detach();
  }
}

void EventLog::report(Event event) {
  // The record never fails the run that reports to it: a line that cannot be made is dropped.
  try {
    std::string line = log_line(std::chrono::system_clock::now(), event);
    std::lock_guard lock(shared_->mutex);
    if (shared_->finished) return;  // no writer
    ++shared_->reported;
    if (shared_->queue.size() >= MAX_QUEUED_LINES) {
      ++shared_->dropped;
    } else {
      shared_->queue.push_back(std::move(line));
    }
    shared_->changed.notify_all();
  } catch (...) {
  }
}

void EventLog::flush() {
  std::unique_lock lock(shared_->mutex);
  const std::uint64_t target = shared_->reported;
  shared_->changed.wait(lock, [&] { return shared_->handled >= target || shared_->finished; });
}

}  // namespace ombrel
