#include "test_support.h"
#include "common/paths.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "crypto/sha256.h"

namespace ombrel::test {

namespace fs = std::filesystem;

void write_file(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Opening a directory as a stream can succeed on POSIX systems, and it would then pass for an
  // empty file.
  if (!in || fs::is_directory(path)) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool exists(const std::string& path) {
  struct stat info {};
  // lstat looks at the link itself, so a symbolic link whose target is gone still exists here.
  return ::lstat(path.c_str(), &info) == 0;
}

bool wait_for_file(const std::string& path, std::chrono::milliseconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!exists(path)) {
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::string sha256_hex(const std::string& content) {
  Sha256 hash;
  hash.update(content.data(), content.size());
  return hash.hex_digest();
}

std::string gzip(const std::string& content) {
  z_stream z{};
  // Window bits of 15 plus 16 make zlib write a gzip header and trailer instead of its own.
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  // Room for the worst case, so a single deflate call with Z_FINISH can complete the stream; the
  // string is cut to the real length afterwards.
  std::string out(deflateBound(&z, content.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  z.avail_in = static_cast<uInt>(content.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  // Checked after deflateEnd, so the throw does not leak zlib's state.
  if (status != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, which lets the kernel pick a free one; getsockname then reads it back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);  // bound but never listening: connections are refused
  return ntohs(address.sin_port);
}

void set_modified(const std::string& path, std::int64_t seconds) {
  // Access time and modification time, both on a whole second.
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("utimensat");
}

std::string describe_content(const std::string& content) {
  // 64 bytes are shown as they are, 65 become a digest and a size.
  if (content.size() <= 64) return content;
  return "sha256 " + sha256_hex(content) + ", " + std::to_string(content.size()) + " bytes";
}

std::string described_file(const std::string& path) {
  const std::optional<std::string> content = read_file(path);
  return content.has_value() ? describe_content(*content) : "(missing)";
}

std::vector<std::pair<std::string, std::string>> tree(const std::string& root) {
  std::vector<std::pair<std::string, std::string>> files;
  std::error_code error;
  // The error_code forms end the walk on an error instead of throwing. Folders are not listed, so
  // an empty one leaves no trace in the result.
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
       it.increment(error)) {
    if (it->is_regular_file()) {
      const std::string path = it->path().string();
      files.emplace_back(fs::relative(it->path(), root).string(),
                         describe_content(read_file(path).value_or("")));
    }
  }
  // Directory order is unspecified; sorting makes two trees comparable.
  std::sort(files.begin(), files.end());
  return files;
}

Manifest make_manifest(const std::string& version, const std::vector<ReleaseFile>& files,
                       const std::string& launch) {
  PlatformBuild build;
  build.launch = launch;
  for (const ReleaseFile& file : files) {
    // Size and digest come from the content given here, so a test gets a mismatch by serving or
    // storing other bytes. The order of `files` is kept.
    build.files.push_back(
        FileEntry{file.path, file.content.size(), sha256_hex(file.content), file.exec});
  }
  Manifest manifest;
  manifest.version = version;
  manifest.news = {"Patch notes for " + version};
  manifest.platforms.emplace("macos", std::move(build));
  return manifest;
}

LauncherState run_once(UpdateRequest request) {
  // The request is not moved from, because its state handle is read once the body has returned.
  update_thread_body(request);
  return snapshot(request.state);
}

bool reading(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path wanted = fs::weakly_canonical(path, error);
  for (fs::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
       it.increment(error)) {
    std::error_code link_error;
    if (fs::read_symlink(it->path(), link_error) != wanted || link_error) continue;
    std::ifstream info("/proc/self/fdinfo/" + it->path().filename().string());
    std::string key;
    std::uint64_t position = 0;
    if (info >> key >> position && key == "pos:" && position > 0) return true;
  }
  return false;
}

}  // namespace ombrel::test
