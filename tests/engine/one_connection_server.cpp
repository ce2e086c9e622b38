#include "one_connection_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include <fmt/format.h>

#include "raw_server.h"
#include "text/ascii.h"

namespace ombrel::test {

OneConnectionServer::OneConnectionServer(std::map<std::string, std::string> bodies)
    : bodies_(std::move(bodies)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener_, 64) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe2(wake_, O_CLOEXEC) != 0) {
    throw std::runtime_error("one-connection server: cannot listen");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { run(); });
}

OneConnectionServer::~OneConnectionServer() {
  const char byte = 0;
  (void)::write(wake_[1], &byte, 1);
  thread_.join();
  if (current_ >= 0) ::close(current_);
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

std::string OneConnectionServer::url() const {
  return fmt::format("http://127.0.0.1:{}/", port_);
}

void OneConnectionServer::run() {
  std::string pending;
  while (true) {
    pollfd fds[3] = {{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}, {current_, POLLIN, 0}};
    if (::poll(fds, current_ >= 0 ? 3 : 2, -1) < 0) continue;
    if ((fds[0].revents & POLLIN) != 0) return;
    if ((fds[1].revents & POLLIN) != 0) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0 && current_ >= 0) {
        linger hard{1, 0};  // closed with RST, unanswered
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        ::close(fd);
        ++refused_;
      } else if (fd >= 0) {
        current_ = fd;
        pending.clear();
      }
    }
    if (current_ >= 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      char block[4096];
      const ssize_t n = ::recv(current_, block, sizeof block, 0);
      if (n <= 0) {
        ::close(current_);
        current_ = -1;
        continue;
      }
      pending.append(block, static_cast<std::size_t>(n));
      for (std::size_t end = pending.find("\r\n\r\n"); end != std::string::npos;
           end = pending.find("\r\n\r\n")) {
        answer(pending.substr(0, end));
        pending.erase(0, end + 4);
      }
    }
  }
}

void OneConnectionServer::answer(const std::string& head) {
  // "GET /path?query HTTP/1.1"
  const std::size_t from = head.find(' ') + 1;
  std::string path = head.substr(from, head.find(' ', from) - from);
  path = path.substr(0, path.find('?'));
  const auto found = bodies_.find(path);
  std::string body = found != bodies_.end() ? found->second : std::string();
  std::string status = found != bodies_.end() ? "200 OK" : "404 Not Found";
  std::string extra;
  // "Range: bytes=first-last", one range, as the launcher asks it.
  const std::size_t range = ascii_lower(head).find("\r\nrange: bytes=");
  if (found != bodies_.end() && range != std::string::npos) {
    const std::size_t at = range + std::string_view("\r\nrange: bytes=").size();
    const std::size_t first = std::stoul(head.substr(at));
    const std::size_t last = std::stoul(head.substr(head.find('-', at) + 1));
    extra = fmt::format("Content-Range: bytes {}-{}/{}\r\n", first, last, body.size());
    body = body.substr(first, last - first + 1);
    status = "206 Partial Content";
  }
  // Counted before it is sent: the client may have read all of it before this thread runs on.
  ++answered_;
  RawServer::send_all(current_, fmt::format("HTTP/1.1 {}\r\nContent-Length: {}\r\n{}\r\n", status,
                                            body.size(), extra) +
                                    body);
}

}  // namespace ombrel::test
