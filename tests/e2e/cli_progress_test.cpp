// ombrel-cli's plain progress output (standard error not a terminal): a line when something
// changed, at most one a second, never the same line again while nothing moves.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "launcher_process.h"

namespace ombrel::e2e {
namespace {

// Accepts one connection, says nothing for `silence`, then closes it.
class SilentServer {
 public:
  explicit SilentServer(std::chrono::milliseconds silence) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, silence] {
      const int connection = ::accept(listener_, nullptr, nullptr);
      std::this_thread::sleep_for(silence);  // the silence is what is tested
      if (connection >= 0) ::close(connection);
    });
  }
  ~SilentServer() {
    ::shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  [[nodiscard]] std::string base_url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/";
  }
  [[nodiscard]] bool listening() const { return port_ > 0; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST(CliProgress, AnUnchangedLineIsNotPrintedAgain) {
  SilentServer server(std::chrono::milliseconds(2'600));
  ASSERT_TRUE(server.listening());
  TempDir dir;
  RunOptions options;
  options.args = {"update"};
  options.env["OMBREL_LAUNCHER_BASE"] = server.base_url();
  options.env["OMBREL_LAUNCHER_DATA"] = dir / "data";
  const ProcessResult run = run_program(OMBREL_CLI_BIN, options);
  EXPECT_EQ(run.exit_code, 1) << run.out;

  std::istringstream lines(run.err);
  std::string line;
  std::string previous;
  int count = 0;
  while (std::getline(lines, line)) {
    EXPECT_NE(line, previous) << run.err;
    previous = line;
    ++count;
  }
  EXPECT_GE(count, 1) << "no progress at all";
}

}  // namespace
}  // namespace ombrel::e2e
