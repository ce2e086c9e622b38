/*
 * Serves one connection at a time on a single background thread: it accepts, reads up to the end
 * of the request head, counts the request, hands the socket to the answer callback and closes it.
 * The destructor stops this through two channels, a flag with a condition variable for a callback
 * that waits, and a byte in a pipe for the poll. The mutex guards the flag and the counter.
 */
#include "raw_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace ombrel::test {

RawServer::RawServer(std::function<void(RawServer&, int)> answer) : answer_(std::move(answer)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;  // the system picks the port
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe2(wake_, O_CLOEXEC) != 0) {
    throw std::runtime_error("raw server: cannot listen");
  }
  // With port 0 requested, only getsockname knows the real port. The thread starts last, so run()
  // finds every descriptor ready.
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { run(); });
}

RawServer::~RawServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // Wakes an answer held in pause() or wait_for_shutdown(); the join below would otherwise wait
  // for it.
  stopping_cv_.notify_all();
  const char byte = 0;
  (void)::write(wake_[1], &byte, 1);
  thread_.join();
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

std::string RawServer::url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

int RawServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void RawServer::send_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL keeps a client that hung up from killing the test process with SIGPIPE.
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

// Takes effect when run() closes the socket after the answer returns.
void RawServer::reset(int fd) {
  // Closing with a zero linger time sends RST instead of FIN.
  linger hard{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

void RawServer::wait_for_shutdown() {
  std::unique_lock lock(mutex_);
  stopping_cv_.wait_for(lock, std::chrono::seconds(30), [this] { return stopping_; });
}

bool RawServer::pause(std::chrono::milliseconds time) {
  std::unique_lock lock(mutex_);
  return !stopping_cv_.wait_for(lock, time, [this] { return stopping_; });
}

void RawServer::run() {
  while (true) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // Checked before the listener, so shutdown wins over a waiting connection.
    if ((fds[1].revents & POLLIN) != 0) return;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::string head;
    char chunk[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      head.append(chunk, static_cast<std::size_t>(n));
    }
    {
      std::lock_guard lock(mutex_);
      ++requests_;
    }
    answer_(*this, fd);
    ::close(fd);
  }
}

}  // namespace ombrel::test
