#include "test_server.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace ombrel::test {
namespace {

// httplib's thread pool, but ready only once every worker waits for work: a test that forks while
// a thread is still starting (inside malloc) gets a child that waits for ever on the allocator's
// lock (seen under AddressSanitizer, with the engine running in the child).
class ParkedPool : public httplib::TaskQueue {
 public:
  explicit ParkedPool(std::size_t count) {
    threads_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) threads_.emplace_back([this] { work(); });
    std::unique_lock lock(mutex_);
    parked_.wait(lock, [&] { return started_ == threads_.size(); });
  }

  void enqueue(std::function<void()> job) override {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    work_came_.notify_one();
  }

  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      shutdown_ = true;
    }
    work_came_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    ++started_;
    parked_.notify_all();
    while (true) {
      work_came_.wait(lock, [&] { return shutdown_ || !jobs_.empty(); });
      if (jobs_.empty()) return;  // shut down
      {
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
      }
      lock.lock();
    }
  }

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable parked_;
  std::condition_variable work_came_;
  std::deque<std::function<void()>> jobs_;
  std::size_t started_ = 0;
  bool shutdown_ = false;
};

}  // namespace

TestServer::TestServer(const TestCertificates* tls) : https_(tls != nullptr) {
  if (tls != nullptr) {
    server_ = std::make_unique<httplib::SSLServer>(tls->server_cert, tls->server_key);
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  // A thread per connection the launcher keeps open (up to its transfers in flight), with room
  // to spare: a connection left waiting for a thread would look like a stalled server.
  // The accept loop makes the pool only once it runs; the constructor waits for it (below).
  server_->new_task_queue = [this] {
    auto* pool = new ParkedPool(64);
    pool_made_.store(true);
    return pool;
  };
  // The library closes a connection after 5 requests and listens with a queue of 5: with 16
  // connections in flight the reconnections come in bursts that overflow the queue, and each
  // dropped one waits a second for its retransmission. Real servers keep a connection for many
  // requests (nginx: 1,000), so the test server does too.
  server_->set_keep_alive_max_count(1000);
  server_->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    std::function<void(const httplib::Request&, httplib::Response&)> respond;
    {
      std::lock_guard lock(mutex_);
      ++counts_[request.path];
      targets_.push_back(request.target);
      if (auto found = routes_.find(request.path); found != routes_.end()) respond = found->second;
    }
    if (respond) {
      respond(request, response);
    } else {
      response.status = 404;
    }
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test server: cannot bind");
  // Already listening: connections queue until the accept loop runs.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() before the accept loop has begun would be lost, and the loop would never end: a test
  // that needs no request destroys its server at once. The pool's threads are made by the loop
  // after it says it runs, and a fork while they start could leave the allocator's lock taken in
  // the child (see ParkedPool): so wait for both.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((!server_->is_running() || !pool_made_.load()) &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::yield();
  }
}

TestServer::~TestServer() {
  // Release comes first: a transfer still held would keep a server thread waiting, and the join
  // with it, for up to 30 seconds.
  release();
  server_->stop();
  thread_.join();
}

std::string TestServer::url() const {
  return (https_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + "/";
}

void TestServer::serve(const std::string& path, std::string body, std::string content_type) {
  handle(path, [body = std::move(body), type = std::move(content_type)](httplib::Response& r) {
    r.set_content(body, type.c_str());
  });
}

void TestServer::fail(const std::string& path, int status) {
  handle(path, [status](httplib::Response& r) {
    r.status = status;
    r.set_content("<html>error page</html>", "text/html");
  });
}

void TestServer::redirect(const std::string& path, const std::string& location) {
  handle(path, [location](httplib::Response& r) { r.set_redirect(location, 302); });
}

void TestServer::handle(const std::string& path, std::function<void(httplib::Response&)> respond) {
  handle_request(path, [respond = std::move(respond)](const httplib::Request&,
                                                      httplib::Response& r) { respond(r); });
}

void TestServer::handle_request(
    const std::string& path,
    std::function<void(const httplib::Request&, httplib::Response&)> respond) {
  std::lock_guard lock(mutex_);
  // Replaces an earlier handler, so a test can publish a whole release and then spoil one path.
  routes_[path] = std::move(respond);
}

void TestServer::reset_counts() {
  std::lock_guard lock(mutex_);
  counts_.clear();
  targets_.clear();
}

int TestServer::requests(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto found = counts_.find(path);
  return found == counts_.end() ? 0 : found->second;
}

int TestServer::total_requests() const {
  std::lock_guard lock(mutex_);
  // Each request adds exactly one target, so their number is the total.
  return static_cast<int>(targets_.size());
}

int TestServer::most_requests_of_one_path() const {
  std::lock_guard lock(mutex_);
  int most = 0;
  for (const auto& [path, count] : counts_) most = std::max(most, count);
  return most;
}

std::vector<std::string> TestServer::targets() const {
  std::lock_guard lock(mutex_);
  return targets_;
}

void TestServer::serve_held(const std::string& path, std::size_t size, char byte) {
  handle(path, [this, size, byte](httplib::Response& r) {
    r.set_content_provider(
        size, "application/octet-stream",
        [this, size, byte](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          // For 1,000,000 bytes the call at offset 0 sends 65,536 and the next one, at that
          // offset, the other 934,464. A size up to 65,536 goes out whole in the first call.
          const std::size_t first = std::min<std::size_t>(size, 65'536);
          if (offset == 0) {
            const std::string part(first, byte);
            if (!sink.write(part.data(), part.size())) return false;
            // Locked only after the write, so held_ means the first part has gone to the sink. The
            // wait below gives the mutex up, which lets release() take it.
            std::unique_lock lock(mutex_);
            held_ = true;
            changed_.notify_all();
            // Bounded so a broken test cannot hang the suite.
            changed_.wait_for(lock, std::chrono::seconds(30), [this] { return released_; });
            return true;
          }
          const std::string rest(size - offset, byte);
          return sink.write(rest.data(), rest.size());
        });
  });
}

void TestServer::wait_until_held() {
  std::unique_lock lock(mutex_);
  // Also returns, without a sign, when nothing was held within 30 seconds.
  changed_.wait_for(lock, std::chrono::seconds(30), [this] { return held_; });
}

void TestServer::release() {
  std::lock_guard lock(mutex_);
  // Never cleared again, so a transfer that starts after this call does not wait at all.
  released_ = true;
  changed_.notify_all();
}

}  // namespace ombrel::test
