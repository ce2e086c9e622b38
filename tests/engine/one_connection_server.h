#pragma once
// HTTP/1.1 with keep-alive on one connection at a time: a connection made while another is open
// is reset unanswered, as by a server that allows each client a single connection. Answers a
// single-range request with its bytes (206).

#include <atomic>
#include <map>
#include <string>
#include <thread>

namespace ombrel::test {

class OneConnectionServer {
 public:
  explicit OneConnectionServer(std::map<std::string, std::string> bodies);
  ~OneConnectionServer();
  OneConnectionServer(const OneConnectionServer&) = delete;
  OneConnectionServer& operator=(const OneConnectionServer&) = delete;

  [[nodiscard]] std::string url() const;
  [[nodiscard]] int answered() const { return answered_.load(); }
  [[nodiscard]] int refused() const { return refused_.load(); }

 private:
  void run();
  void answer(const std::string& head);

  std::map<std::string, std::string> bodies_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  int current_ = -1;
  std::atomic<int> answered_{0};
  std::atomic<int> refused_{0};
  std::thread thread_;
};

}  // namespace ombrel::test
