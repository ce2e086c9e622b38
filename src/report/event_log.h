#pragma once
// launcher.log in the data folder: the record support asks for. Reporting only queues a line in
// memory; a writer thread of the log's own appends to the file, so the window never waits for
// the disk. Writing never fails anything: a folder where nothing can be written means no log.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/result.h"
#include "formats/data_folder.h"
#include "report/events.h"

namespace ombrel {

inline constexpr std::uint64_t LOG_SIZE_LIMIT = 1024 * 1024;

// Appends `lines` (each ending in "\n") to `folder`/launcher.log, created (with the folder) when
// missing and never written through a link. A line that would take the file past `limit` first
// moves it to launcher.log.1, replacing the older one. The error is the system's description.
[[nodiscard]] Status append_to_log(const std::string& folder, const std::vector<std::string>& lines,
                                   std::uint64_t limit = LOG_SIZE_LIMIT);

// What the writer thread calls for each batch of lines: append_to_log, unless a test says else.
using LogAppender = std::function<Status(
    const std::string& folder, const std::vector<std::string>& lines, std::uint64_t limit)>;

class EventLog final : public EventSink {
 public:
  explicit EventLog(std::string folder, std::uint64_t limit = LOG_SIZE_LIMIT,
                    LogAppender append = append_to_log);
  // Writes what is still queued, waiting a moment at most; a disk that hangs longer is left to
  // the writer thread, which ends with the process.
  ~EventLog() override;
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  // Stamps the time and queues the line; never touches the disk.
  void report(Event event) override;
  // Waits until everything reported before the call has been written (or given up on).
  void flush();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::thread writer_;
};

}  // namespace ombrel
