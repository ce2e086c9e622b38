#include "local_release.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <httplib.h>
#include <openssl/evp.h>

namespace ombrel::e2e {

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  char pair[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

std::string manifest_json(const std::string& version, const std::string& launch,
                          const std::vector<ReleaseFile>& files) {
  // Test names need no escaping.
  std::string json = "{\"version\":\"" + version + "\",\"news\":[\"Test release\"],";
  json += "\"platforms\":{\"macos\":{\"launch\":\"" + launch + "\",\"files\":[";
  for (std::size_t i = 0; i < files.size(); ++i) {
    const ReleaseFile& f = files[i];
    if (i > 0) json += ",";
    json += "{\"path\":\"" + f.path + "\",\"size\":" + std::to_string(f.content.size()) +
            ",\"sha256\":\"" + sha256_hex(f.content) +
            "\",\"exec\":" + (f.exec ? "true" : "false") + "}";
  }
  json += "]}}}";
  return json;
}

ReleaseServer::ReleaseServer(std::string manifest, const std::vector<ReleaseFile>& files)
    : server_(std::make_unique<httplib::Server>()) {
  bodies_["manifest.json"] = std::move(manifest);
  for (const ReleaseFile& f : files) bodies_["macos/" + f.path] = f.content;
  for (const auto& entry : bodies_) counts_[entry.first] = std::make_unique<std::atomic<int>>(0);
  server_->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    const std::string path = request.path.empty() ? "" : request.path.substr(1);
    const auto body = bodies_.find(path);
    if (body == bodies_.end()) {
      response.status = 404;
      return;
    }
    ++*counts_.at(path);
    response.set_content(body->second, "application/octet-stream");
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) return;
  // The socket listens from here on; connections wait in its backlog until the loop accepts.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
}

FolderServer::FolderServer(const std::string& folder)
    : server_(std::make_unique<httplib::Server>()) {
  server_->set_mount_point("/", folder);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) return;
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // A stop() before the accept loop has begun would be lost, and the loop would never end.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server_->is_running() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::yield();
  }
}

FolderServer::~FolderServer() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FolderServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

ReleaseServer::~ReleaseServer() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string ReleaseServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

int ReleaseServer::requests(const std::string& path) const {
  const auto count = counts_.find(path);
  return count == counts_.end() ? 0 : count->second->load();
}

bool wait_for_file(const std::string& dir, const std::string& name,
                   std::chrono::milliseconds limit) {
  const int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0) return false;
  const bool watching = inotify_add_watch(fd, dir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) >= 0;
  struct stat info {};
  bool seen = watching && ::stat((dir + "/" + name).c_str(), &info) == 0;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  alignas(inotify_event) char buffer[4096];
  while (watching && !seen) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->len > 0 && name == event->name) seen = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  close(fd);
  return seen;
}

FifoReader::FifoReader(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_NONBLOCK)) {}

FifoReader::~FifoReader() {
  if (fd_ >= 0) close(fd_);
}

bool FifoReader::read_for(std::chrono::milliseconds limit) {
  if (fd_ < 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    // Before any writer has opened it, a FIFO reports neither data nor hang-up.
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[65536];
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n > 0) {
      data_.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return true;
    } else if (errno != EAGAIN && errno != EINTR) {
      return false;
    }
  }
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

}  // namespace ombrel::e2e
