#pragma once
// A small game release served on 127.0.0.1 by the test process, and the waits the launcher's
// end-to-end runs need (a file written by the launcher, a FIFO filled by a program it starts).

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace ombrel::e2e {

struct ReleaseFile {
  std::string path;  // relative to the install folder, "/" separated
  std::string content;
  bool exec = false;
};

[[nodiscard]] std::string sha256_hex(std::string_view bytes);

// The manifest of a release for the "macos" platform, without a launcher record.
[[nodiscard]] std::string manifest_json(const std::string& version, const std::string& launch,
                                        const std::vector<ReleaseFile>& files);

// Serves manifest.json and the files under "macos/" at a port the system chooses.
class ReleaseServer {
 public:
  ReleaseServer(std::string manifest, const std::vector<ReleaseFile>& files);
  ~ReleaseServer();
  ReleaseServer(const ReleaseServer&) = delete;
  ReleaseServer& operator=(const ReleaseServer&) = delete;

  [[nodiscard]] std::string base_url() const;
  [[nodiscard]] bool listening() const { return port_ > 0; }
  // How many requests asked for this path (query left out), e.g. "manifest.json".
  [[nodiscard]] int requests(const std::string& path) const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::map<std::string, std::string> bodies_;
  std::map<std::string, std::unique_ptr<std::atomic<int>>> counts_;
  std::thread thread_;
  int port_ = -1;
};

// Serves a folder exactly as a studio uploads it (BASE/manifest.json, its signature, chunks/,
// macos/), byte ranges included.
class FolderServer {
 public:
  explicit FolderServer(const std::string& folder);
  ~FolderServer();
  FolderServer(const FolderServer&) = delete;
  FolderServer& operator=(const FolderServer&) = delete;
  [[nodiscard]] std::string base_url() const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = -1;
};

// Waits until a file `name` in the existing folder `dir` has been written and closed (or moved
// in), or is already there; false after `limit`.
[[nodiscard]] bool wait_for_file(const std::string& dir, const std::string& name,
                                 std::chrono::milliseconds limit);

// The reading end of a FIFO, opened at once without waiting for a writer.
class FifoReader {
 public:
  explicit FifoReader(const std::string& path);
  ~FifoReader();
  FifoReader(const FifoReader&) = delete;
  FifoReader& operator=(const FifoReader&) = delete;

  // Reads what arrives within `limit`; true once the writer has closed its end.
  bool read_for(std::chrono::milliseconds limit);
  [[nodiscard]] const std::string& data() const { return data_; }

 private:
  int fd_ = -1;
  std::string data_;
};

// A file's whole content ("" when it cannot be read).
[[nodiscard]] std::string read_file(const std::string& path);
// Writes `content` as the whole of the file at `path`, making its folders first.
void write_file(const std::string& path, const std::string& content);

}  // namespace ombrel::e2e
