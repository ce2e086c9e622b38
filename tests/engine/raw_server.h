#pragma once
// A bare TCP server on 127.0.0.1 for faults an HTTP library will not produce: a body cut short,
// a connection reset in the middle of a body, a body that stalls.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace ombrel::test {

class RawServer {
 public:
  // `answer` gets each connection once its request head has arrived; the socket is closed after.
  explicit RawServer(std::function<void(RawServer&, int fd)> answer);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  [[nodiscard]] std::string url() const;  // "http://127.0.0.1:<port>/"
  [[nodiscard]] int requests() const;

  // For answers: send bytes; reset the connection; wait until the server is shut down.
  static void send_all(int fd, const std::string& bytes);
  static void reset(int fd);
  void wait_for_shutdown();
  // Waits `time` between the pieces of a slow answer; false once the server is shutting down.
  [[nodiscard]] bool pause(std::chrono::milliseconds time);

 private:
  void run();

  std::function<void(RawServer&, int)> answer_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stopping_cv_;
  bool stopping_ = false;
  int requests_ = 0;
  std::thread thread_;
};

}  // namespace ombrel::test
