#include "reuse_fixture.h"

#include <algorithm>
#include <memory>
#include <thread>

#include "chunks/chunk_index.h"
#include "chunks/index_builder.h"
#include "report/event_format.h"

namespace ombrel::test {

std::string index_bytes(const std::string& content) {
  ChunkIndexBuilder builder;
  EXPECT_TRUE(builder.feed(content).ok());
  Result<ChunkIndex> index = builder.finish();
  EXPECT_TRUE(index.ok()) << index.error();
  return index.ok() ? write_chunk_index(index.value()) : std::string();
}

std::string edited(std::string content, std::size_t at, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) content[at + i] ^= 0x5a;
  return content;
}

void Lines::report(Event event) {
  std::string line = format_event(event);
  std::function<void(const Event&)> hook;
  {
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
    hook = on_event;
  }
  if (hook) hook(event);
}

std::vector<std::string> Lines::starting(const std::string& start) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const std::string& line : lines_) {
    if (line.rfind(start, 0) == 0) out.push_back(line);
  }
  return out;
}

void Overlap::enter() {
  const int now = ++now_;
  int most = most_.load();
  while (now > most && !most_.compare_exchange_weak(most, now)) {
  }
}

void ReuseTest::publish_release(const std::string& version, const std::vector<ReleaseFile>& files) {
  Manifest manifest = make_manifest(version, files);
  for (FileEntry& entry : manifest.platforms["macos"].files) {
    const auto file = std::find_if(files.begin(), files.end(),
                                   [&](const ReleaseFile& f) { return f.path == entry.path; });
    if (file->content.size() < (1 << 20)) continue;
    const std::string index = index_bytes(file->content);
    entry.chunks = ChunkIndexRef{sha256_hex(index), index.size()};
    serve_counted("/chunks/" + sha256_hex(index), index, index_overlap);
  }
  serve_manifest(manifest);
  for (const ReleaseFile& file : files) {
    serve_counted("/macos/" + file.path, file.content, file_overlap);
  }
}

void ReuseTest::serve_counted(const std::string& path, const std::string& body, Overlap& overlap) {
  server.handle_request(
      path, [this, body, &overlap](const httplib::Request& q, httplib::Response& r) {
        overlap.enter();
        std::this_thread::sleep_for(std::chrono::milliseconds(latency_ms.load()));
        overlap.leave();
        if (q.ranges.empty()) {
          sent += body.size();
        } else {
          for (const auto& [first, last] : q.ranges) {
            const auto end = last < 0 ? body.size() : static_cast<std::size_t>(last) + 1;
            sent += std::min(end, body.size()) - static_cast<std::size_t>(first);
          }
        }
        r.set_content(body, "application/octet-stream");
      });
}

LauncherState ReuseTest::run_with(Lines& lines) {
  UpdateRequest r = request();
  r.events = std::shared_ptr<EventSink>(&lines, [](EventSink*) {});
  return run_once(std::move(r));
}

void ReuseTest::expect_installed(const std::vector<ReleaseFile>& files) {
  for (const ReleaseFile& file : files) {
    EXPECT_EQ(described_file(game_path(file.path)), describe_content(file.content)) << file.path;
  }
}

}  // namespace ombrel::test
