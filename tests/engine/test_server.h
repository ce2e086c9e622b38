#pragma once
// The update server of the engine tests: cpp-httplib on 127.0.0.1 (HTTP, or HTTPS with the test
// certificates), serving what each test puts in it and counting every request.

#include <httplib.h>
#include <atomic>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_certificates.h"

namespace ombrel::test {

class TestServer {
 public:
  // Plain HTTP, or HTTPS with the certificate signed by `tls`'s CA.
  explicit TestServer(const TestCertificates* tls = nullptr);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // "http://127.0.0.1:<port>/" (or https).
  [[nodiscard]] std::string url() const;

  // Answers GET `path` (the decoded path, query ignored) with status 200 and `body`.
  void serve(const std::string& path, std::string body,
             std::string content_type = "application/octet-stream");
  void fail(const std::string& path, int status);
  void redirect(const std::string& path, const std::string& location);
  // Full control of the response.
  void handle(const std::string& path, std::function<void(httplib::Response&)> respond);
  // The same, seeing the request (its Range and Accept-Encoding headers).
  void handle_request(const std::string& path,
                      std::function<void(const httplib::Request&, httplib::Response&)> respond);

  // Counting starts again (targets too).
  void reset_counts();
  [[nodiscard]] int requests(const std::string& path) const;
  [[nodiscard]] int total_requests() const;
  [[nodiscard]] int most_requests_of_one_path() const;
  // Request targets as sent, percent-encoding and query included.
  [[nodiscard]] std::vector<std::string> targets() const;

  // Streams `size` bytes of `byte`: the first 64 KiB at once, then waits until release() (or the
  // server ends) before the rest. `first_bytes_sent` is signalled when the first part is out.
  void serve_held(const std::string& path, std::size_t size, char byte);
  void wait_until_held();
  void release();

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::atomic<bool> pool_made_{false};
  int port_ = 0;
  bool https_ = false;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool released_ = false;
  std::map<std::string, std::function<void(const httplib::Request&, httplib::Response&)>> routes_;
  std::map<std::string, int> counts_;
  std::vector<std::string> targets_;
};

}  // namespace ombrel::test
