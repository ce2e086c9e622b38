// The update server as the studio's documents set it up: nginx on 127.0.0.1 with exactly the
// documented configuration (docs/nginx/ombrel-release.conf) serving a release folder that
// ombrel-cli publish signed, with a launcher build; audit and update against it, as a release
// manager would on release day.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "launcher_process.h"
#include "local_release.h"
#include "support/random_bytes.h"

namespace ombrel::e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* NGINX = "/usr/sbin/nginx";

// A port on 127.0.0.1 that was free a moment ago.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

class DocumentedServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(NGINX, X_OK) != 0) GTEST_SKIP() << "nginx is not installed (scripts/setup)";
    // nginx's workers run as an unprivileged user when the test runs as root.
    ::chmod(dir.path().c_str(), 0755);
    fs::create_directories(release);
    fs::create_directories(dir / "nginx-tmp");
    port = free_port();
    ASSERT_GT(port, 0);
    std::ofstream(conf) << "worker_processes 1;\n"
                        << "daemon on;\n"
                        << "pid " << (dir / "nginx.pid") << ";\n"
                        << "error_log " << (dir / "error.log") << ";\n"
                        << "events { worker_connections 64; }\n"
                        << "http {\n"
                        << "  access_log off;\n"
                        << "  client_body_temp_path " << (dir / "nginx-tmp") << ";\n"
                        << "  proxy_temp_path " << (dir / "nginx-tmp") << ";\n"
                        << "  fastcgi_temp_path " << (dir / "nginx-tmp") << ";\n"
                        << "  uwsgi_temp_path " << (dir / "nginx-tmp") << ";\n"
                        << "  scgi_temp_path " << (dir / "nginx-tmp") << ";\n"
                        << "  default_type application/octet-stream;\n"
                        << "  server {\n"
                        << "    listen 127.0.0.1:" << port << ";\n"
                        << "    root " << (dir / "www") << ";\n"
                        << "    include " << OMBREL_SOURCE_DIR
                        << "/docs/nginx/ombrel-release.conf;\n"
                        << "  }\n"
                        << "}\n";
    ASSERT_EQ(nginx({}), 0) << read_file(dir / "error.log");
    running = true;
    base = "http://127.0.0.1:" + std::to_string(port) + "/launcher/";

    write_file(game + "/bin/game", "#!/bin/sh\necho game\n");
    fs::permissions(game + "/bin/game", fs::perms::owner_all);
    write_file(game + "/data/world.pak", test::pseudo_random_bytes(7, 3 << 20));
    write_file(game + "/data/small.pak", "small\n");
    write_file(launcher_build, "#!/bin/sh\necho launcher 0.1.8\n");
    key = keygen();
  }

  void TearDown() override {
    if (running) (void)nginx({"-s", "stop"});
  }

  // nginx -e LOG -c CONF [-s SIGNAL], its exit status. Started without the test's descriptors:
  // the daemon would hold a pipe open long after its start. Its output goes to the log.
  int nginx(const std::vector<std::string>& extra) {
    std::vector<std::string> args{NGINX, "-e", dir / "error.log", "-c", conf};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const std::string log = dir / "error.log";
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      const int in = ::open("/dev/null", O_RDONLY);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(out, 2);
      for (int fd = 3; fd < 1024; ++fd) ::close(fd);
      ::execv(NGINX, argv.data());
      ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  ProcessResult cli(std::vector<std::string> args) {
    RunOptions options;
    options.args = std::move(args);
    options.env["OMBREL_LAUNCHER_BASE"] = base;
    options.env["OMBREL_LAUNCHER_DATA"] = dir / "data";
    return run_program(OMBREL_CLI_BIN, options);
  }

  std::string keygen() {
    const ProcessResult made = cli({"keygen", "--out", dir / "release-key.pem"});
    EXPECT_EQ(made.exit_code, 0) << made.err;
    return made.out.substr(0, made.out.find('\n'));
  }

  // Into the served folder, or into `folder` to be uploaded from.
  ProcessResult publish(const std::string& version, const std::string& folder = {}) {
    return cli({"publish", game, "--version", version, "--launch", "bin/game", "--out",
                (folder.empty() ? release : folder) + "/manifest.json", "--sign",
                dir / "release-key.pem", "--launcher", launcher_build, "--launcher-version",
                "0.1.8"});
  }

  // The response headers of one request, as curl prints them.
  std::string headers(const std::string& path, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args{"-s", "-o", "/dev/null", "-D", "-"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(base + path);
    return run_program("/usr/bin/curl", {args}).out;
  }

  test::TempDir dir;
  std::string conf = dir / "nginx.conf";
  std::string release = dir / "www/launcher";
  std::string game = dir / "game";
  std::string launcher_build = dir / "build/OmbrelLauncher";
  std::string base;
  std::string key;
  int port = -1;
  bool running = false;
};

TEST_F(DocumentedServer, ServesASignedReleaseWithItsLauncherBuild) {
  const ProcessResult published = publish("1.0");
  ASSERT_EQ(published.exit_code, 0) << published.err;

  const ProcessResult audited = cli({"audit", "--public-key", key});
  EXPECT_EQ(audited.exit_code, 0) << audited.out << audited.err;
  EXPECT_NE(audited.out.find("3 files and the launcher"), std::string::npos) << audited.out;
  EXPECT_NE(audited.out.find(": all correct; signature checked."), std::string::npos)
      << audited.out;

  const ProcessResult updated = cli({"update", "--public-key", key});
  ASSERT_EQ(updated.exit_code, 0) << updated.out << updated.err;
  EXPECT_EQ(updated.out, "Ready: " + (dir / "data/game/bin/game") + "\n");
  EXPECT_EQ(read_file(dir / "data/game/data/world.pak"), read_file(game + "/data/world.pak"));

  // A patch: a few bytes of the large file changed, one file added; only the changed chunks
  // travel, in byte ranges nginx answers.
  std::string world = read_file(game + "/data/world.pak");
  world.replace(1 << 20, 8, "PATCHED!");
  write_file(game + "/data/world.pak", world);
  write_file(game + "/data/new.pak", "new in 1.1\n");
  ASSERT_EQ(publish("1.1").exit_code, 0);
  const ProcessResult patched = cli({"update", "--public-key", key});
  ASSERT_EQ(patched.exit_code, 0) << patched.out << patched.err;
  EXPECT_EQ(read_file(dir / "data/game/data/world.pak"), world);
  EXPECT_NE(read_file(dir / "data/launcher.log").find("patch: data/world.pak: "),
            std::string::npos);
}

TEST_F(DocumentedServer, GivesEachPartItsCacheHeaders) {
  ASSERT_EQ(publish("1.0").exit_code, 0);
  std::string any_blob, any_index, any_signature;
  for (const auto& [folder, name] : {std::pair{"files", &any_blob}, std::pair{"chunks", &any_index},
                                     std::pair{"signatures", &any_signature}}) {
    for (const auto& entry : fs::directory_iterator(release + "/" + folder)) {
      *name = std::string(folder) + "/" + entry.path().filename().string();
    }
  }
  struct Row {
    std::string path;
    std::string cache_control;
  };
  const std::vector<Row> rows = {
      {"manifest.json", "no-cache"},
      {"manifest.json.sig", "no-cache"},
      {any_signature, "public, max-age=31536000, immutable"},
      {any_blob, "public, max-age=31536000, immutable"},
      {any_index, "public, max-age=31536000, immutable"},
      {"OmbrelLauncher-0.1.8?h=0123", "public, max-age=86400"},
  };
  for (const Row& row : rows) {
    const std::string got = headers(row.path);
    EXPECT_NE(got.find("200 OK"), std::string::npos) << row.path << "\n" << got;
    EXPECT_NE(got.find("Cache-Control: " + row.cache_control + "\r\n"), std::string::npos)
        << row.path << "\n"
        << got;
  }
  // The manifest compressed for a launcher that asks, and byte ranges answered for patches.
  EXPECT_NE(
      headers("manifest.json", {"-H", "Accept-Encoding: gzip"}).find("Content-Encoding: gzip"),
      std::string::npos);
  EXPECT_NE(headers(any_blob, {"-r", "0-9"}).find("206 Partial Content"), std::string::npos);
  // Missing during an upload: nothing tells a cache to keep the 404.
  const std::string missing = headers("files/" + std::string(64, 'a'));
  EXPECT_NE(missing.find("404"), std::string::npos) << missing;
  EXPECT_EQ(missing.find("immutable"), std::string::npos) << missing;
}

TEST_F(DocumentedServer, AuditWithoutKeysSaysWhatItCouldNotCheck) {
  ASSERT_EQ(publish("1.0").exit_code, 0);
  const ProcessResult served = cli({"audit"});
  EXPECT_EQ(served.exit_code, 0) << served.out;
  EXPECT_NE(served.out.find("all correct; a signature is served, but no release key was given"),
            std::string::npos)
      << served.out;

  // The signature left off the upload: never a plain "all correct".
  fs::remove_all(release + "/signatures");
  fs::remove(release + "/manifest.json.sig");
  const ProcessResult unsigned_release = cli({"audit"});
  EXPECT_EQ(unsigned_release.out.find("all correct."), std::string::npos) << unsigned_release.out;
  EXPECT_NE(unsigned_release.out.find(
                "no signature is served: launchers with release keys refuse this release"),
            std::string::npos)
      << unsigned_release.out;
  const ProcessResult refused = cli({"audit", "--public-key", key});
  EXPECT_EQ(refused.exit_code, 2) << refused.out;
}

// The upload as the release day documents it: scripts/upload_release from the folder publish
// wrote into the served one.
TEST_F(DocumentedServer, TheDocumentedUploadServesEachRelease) {
  const std::string walk_through =
      read_file(std::string(OMBREL_SOURCE_DIR) + "/docs/publishing.md");
  EXPECT_NE(walk_through.find(
                "```sh\nscripts/upload_release ~/ombrel/launcher /srv/ombrel/launcher\n```"),
            std::string::npos)
      << "the walk-through no longer shows the upload this test runs";
  const std::string out = dir / "out";
  fs::create_directories(out);
  const auto upload = [&] {
    RunOptions options;
    options.args = {out, release};
    return run_program(std::string(OMBREL_SOURCE_DIR) + "/scripts/upload_release", options);
  };
  const auto leftovers = [&] {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(release)) {
      if (entry.path().string().ends_with(".uploading")) found.push_back(entry.path());
    }
    return found;
  };
  // A first release without a file of 1 MiB or more (no chunks/), into a folder not there yet.
  fs::remove(game + "/data/world.pak");
  fs::remove_all(release);
  ASSERT_EQ(publish("1.0", out).exit_code, 0);
  ASSERT_FALSE(fs::exists(out + "/chunks"));
  ProcessResult uploaded = upload();
  ASSERT_EQ(uploaded.exit_code, 0) << uploaded.err;
  EXPECT_EQ(read_file(release + "/manifest.json"), read_file(out + "/manifest.json"));
  EXPECT_EQ(read_file(release + "/OmbrelLauncher-0.1.8"), read_file(launcher_build));
  EXPECT_TRUE(leftovers().empty());
  const ProcessResult audited = cli({"audit", "--public-key", key});
  EXPECT_EQ(audited.exit_code, 0) << audited.out << audited.err;
  EXPECT_NE(audited.out.find(": all correct; signature checked."), std::string::npos)
      << audited.out;
  ProcessResult updated = cli({"update", "--public-key", key});
  ASSERT_EQ(updated.exit_code, 0) << updated.out << updated.err;

  // The next release brings chunk indexes; what is on the server already stays as it is.
  write_file(game + "/data/world.pak", test::pseudo_random_bytes(9, 2 << 20));
  ASSERT_EQ(publish("1.1", out).exit_code, 0);
  struct stat before {};
  ASSERT_EQ(::stat((release + "/OmbrelLauncher-0.1.8").c_str(), &before), 0);
  uploaded = upload();
  ASSERT_EQ(uploaded.exit_code, 0) << uploaded.err;
  struct stat after {};
  ASSERT_EQ(::stat((release + "/OmbrelLauncher-0.1.8").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_TRUE(fs::exists(release + "/chunks"));
  EXPECT_TRUE(leftovers().empty());
  updated = cli({"update", "--public-key", key});
  ASSERT_EQ(updated.exit_code, 0) << updated.out << updated.err;
  EXPECT_EQ(read_file(dir / "data/game/data/world.pak"), read_file(game + "/data/world.pak"));

  // The server holds other bytes under a name the release has (a build of that version made
  // elsewhere): the upload stops before the manifest, which stays the live one.
  const std::string live = read_file(release + "/manifest.json");
  write_file(release + "/OmbrelLauncher-0.1.8", "#!/bin/sh\necho a build made elsewhere\n");
  write_file(game + "/data/small.pak", "small of 1.2\n");
  ASSERT_EQ(publish("1.2", out).exit_code, 0);
  uploaded = upload();
  EXPECT_EQ(uploaded.exit_code, 1);
  EXPECT_NE(uploaded.err.find("OmbrelLauncher-0.1.8 is on the server with other bytes"),
            std::string::npos)
      << uploaded.err;
  EXPECT_EQ(read_file(release + "/manifest.json"), live);
}

}  // namespace
}  // namespace ombrel::e2e
