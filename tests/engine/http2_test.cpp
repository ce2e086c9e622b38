// HTTPS with HTTP/2 offered, as a CDN offers it: nginx on 127.0.0.1 with a certificate of the
// test's CA. Every file of a first install arrives over one connection as HTTP/2 streams.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "child_process.h"
#include "engine_fixture.h"
#include "report/event_log.h"
#include "test_certificates.h"
#include "test_support.h"

namespace ombrel::test {
namespace {

constexpr const char* NGINX = "/usr/sbin/nginx";

bool accepts_connections(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

template <typename Write>
void write_pem(const std::string& path, const Write& write) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr) << path;
  write(file);
  std::fclose(file);
}

class Http2Test : public EngineTest {
 public:
  void SetUp() override {
    if (::access(NGINX, X_OK) != 0) GTEST_SKIP() << "nginx is not installed";
    // nginx's workers run as an unprivileged user when started by root: they must read it all.
    ::chmod(temp.path().c_str(), 0755);
    std::filesystem::create_directories(www + "/macos");
    std::filesystem::create_directories(root + "/tmp");
    certificates.write_ca_pem(ca_file);
    write_pem(root + "/server.pem",
              [&](std::FILE* f) { PEM_write_X509(f, certificates.server_cert); });
    write_pem(root + "/server.key", [&](std::FILE* f) {
      PEM_write_PrivateKey(f, certificates.server_key, nullptr, nullptr, 0, nullptr, nullptr);
    });
    port = closed_port();
    write_file(root + "/nginx.conf", fmt::format(R"(worker_processes 1;
daemon off;
pid {0}/nginx.pid;
error_log {0}/error.log;
events {{ worker_connections 64; }}
http {{
  log_format streams '$connection $server_protocol $request_uri';
  access_log {0}/access.log streams;
  client_body_temp_path {0}/tmp;
  proxy_temp_path {0}/tmp;
  fastcgi_temp_path {0}/tmp;
  uwsgi_temp_path {0}/tmp;
  scgi_temp_path {0}/tmp;
  default_type application/octet-stream;
  server {{
    listen 127.0.0.1:{1} ssl http2;
    ssl_certificate {0}/server.pem;
    ssl_certificate_key {0}/server.key;
    root {2};
  }}
}}
)",
                                                 root, port, www));
    const std::string conf = root + "/nginx.conf";
    const std::string prefix = root;
    nginx = start_child([conf, prefix] {
      ::execl(NGINX, NGINX, "-q", "-p", prefix.c_str(), "-c", conf.c_str(), "-e",
              (prefix + "/error.log").c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    });
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!accepts_connections(port) && std::chrono::steady_clock::now() < give_up) {
      int status = 0;
      ASSERT_EQ(::waitpid(nginx, &status, WNOHANG), 0)
          << "nginx ended: " << read_file(root + "/error.log").value_or("");
      std::this_thread::yield();
    }
    ASSERT_TRUE(accepts_connections(port)) << read_file(root + "/error.log").value_or("");
    point_at(fmt::format("https://127.0.0.1:{}/", port));
  }

  void TearDown() override {
    if (nginx > 0) {
      ::kill(nginx, SIGTERM);
      int status = 0;
      ::waitpid(nginx, &status, 0);
    }
  }

  void publish_here(const std::vector<ReleaseFile>& files) {
    write_file(www + "/manifest.json", write_manifest(make_manifest("1.0", files)));
    for (const ReleaseFile& file : files) {
      std::filesystem::create_directories(
          std::filesystem::path(www + "/macos/" + file.path).parent_path());
      write_file(www + "/macos/" + file.path, file.content);
    }
  }

  TestCertificates certificates;
  std::string root = temp / "nginx";
  std::string www = root + "/www";
  std::string ca_file = temp / "ca.pem";
  int port = 0;
  pid_t nginx = -1;
};

TEST_F(Http2Test, FirstInstallTravelsAsStreamsOfOneConnection) {
  std::vector<ReleaseFile> release;
  for (int i = 0; i < 60; ++i) {
    release.push_back(
        {fmt::format("zone/f{:02}.pak", i),
         std::string(static_cast<std::size_t>(2'000 + 500 * i), static_cast<char>('a' + i % 26)),
         false});
  }
  publish_here(release);
  const auto log = std::make_shared<EventLog>(data_dir);
  UpdateRequest r = request();
  r.http.ca_file = ca_file;
  r.http.read_timeout = std::chrono::seconds(10);
  r.events = log;
  const LauncherState s = run_once(r);
  log->flush();
  ASSERT_EQ(s.phase, Phase::Ready) << s.message;
  for (const ReleaseFile& file : release) {
    EXPECT_EQ(described_file(game_path(file.path)), describe_content(file.content)) << file.path;
  }
  const std::string record = read_file(data_dir + "/launcher.log").value_or("");
  EXPECT_NE(record.find("downloads: 60 files, "), std::string::npos) << record;
  EXPECT_NE(record.find(" at once over HTTP/2\n"), std::string::npos) << record;

  // nginx's own record: every file on one connection, as HTTP/2.
  ::kill(nginx, SIGTERM);  // writes out its log
  int status = 0;
  ::waitpid(nginx, &status, 0);
  nginx = -1;
  std::istringstream lines(read_file(root + "/access.log").value_or(""));
  std::set<std::string> connections;
  int files = 0;
  for (std::string connection, protocol, uri; lines >> connection >> protocol >> uri;) {
    if (uri.rfind("/macos/", 0) != 0) continue;
    ++files;
    connections.insert(connection);
    EXPECT_EQ(protocol, "HTTP/2.0") << uri;
  }
  EXPECT_EQ(files, 60);
  EXPECT_EQ(connections.size(), 1u);
}

}  // namespace
}  // namespace ombrel::test
