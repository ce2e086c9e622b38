// ombrel-cli verify and audit as release managers and pipelines run them: what they list, their
// exit status, and that verify leaves the install exactly as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "launcher_process.h"
#include "local_release.h"

namespace ombrel::e2e {
namespace {

namespace fs = std::filesystem;

// A final line break adds no empty entry: "a\nb\n" gives two lines, and so does "a\nb". Empty text
// gives no lines, so callers check the count before they index or take the last one.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    // Without a further line break `end` is npos; the count is then larger than what remains, and
    // substr stops at the end of the text.
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// Every entry below `root` with its type, permission bits, size and modification time.
std::string listing(const std::string& root) {
  std::string out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // lstat describes a symbolic link itself, not its target, so swapping a file for a link to the
    // same content would show up.
    struct stat info {};
    ::lstat(entry.path().c_str(), &info);
    // The nanoseconds let even a rewrite with identical bytes show up as a change.
    out += entry.path().string() + " " + std::to_string(info.st_mode) + " " +
           std::to_string(info.st_size) + " " + std::to_string(info.st_mtim.tv_sec) + "." +
           std::to_string(info.st_mtim.tv_nsec) + "\n";
  }
  return out;
}

// Truncates an existing file in place, so its permission bits stay as they were and only content
// and times change.
void write(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// The sizes are 20, 70000 and 7 bytes, which the expected messages below rely on. The order
// matters too: the audit test expects its findings in this order.
const std::vector<ReleaseFile> FILES = {
    {"bin/ombrel-game", "#!/bin/sh\necho game\n", true},
    {"maps/Old Town.map", std::string(70000, 'm'), false},
    {"readme.txt", "read me", false},
};

class CliChecks : public ::testing::Test {
 protected:
  // The data folder and server are chosen per call, so one test can keep several installs or point
  // the same folder at different servers. `args` starts with the subcommand.
  ProcessResult cli(const std::string& data, const std::string& base,
                    std::vector<std::string> args) {
    RunOptions options;
    options.args = std::move(args);
    options.env["OMBREL_LAUNCHER_BASE"] = base;
    options.env["OMBREL_LAUNCHER_DATA"] = data;
    return run_program(OMBREL_CLI_BIN, options);
  }
  TempDir dir;
};

TEST_F(CliChecks, VerifyListsEachDamageWithItsReasonAndChangesNothing) {
  ReleaseServer server(manifest_json("0.3.0", "bin/ombrel-game", FILES), FILES);
  ASSERT_TRUE(server.listening());
  const struct {
    const char* name;
    std::function<void(const std::string& game)> damage;
    std::string line;  // the listed difference; empty: none
    int status;
  } rows[] = {
      {"intact", [](const std::string&) {}, "", 0},
      {"missing", [](const std::string& g) { fs::remove(g + "/maps/Old Town.map"); },
       "missing: maps/Old Town.map", 1},
      {"short", [](const std::string& g) { fs::resize_file(g + "/maps/Old Town.map", 69999); },
       "wrong size: maps/Old Town.map (69999 bytes, expected 70000)", 1},
      {"wrong bytes, same size",
       [](const std::string& g) {
         const std::string path = g + "/maps/Old Town.map";
         write(path, std::string(70000, 'x'));
         // A time of its own: within the install's second the cache would vouch for it.
         const timeval times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
         ::utimes(path.c_str(), times);
       },
       "wrong digest: maps/Old Town.map (its SHA-256 is not the manifest's)", 1},
      {"lost execute bit",
       [](const std::string& g) { fs::permissions(g + "/bin/ombrel-game", fs::perms(0644)); },
       "lacks its execute bit: bin/ombrel-game", 1},
      {"folder in place of a file",
       [](const std::string& g) {
         fs::remove(g + "/readme.txt");
         fs::create_directories(g + "/readme.txt/inside");
       },
       "not a regular file: readme.txt (a folder)", 1},
  };
  for (const auto& row : rows) {
    const std::string data = dir / row.name;
    const ProcessResult installed = cli(data, server.base_url(), {"update"});
    ASSERT_EQ(installed.exit_code, 0) << row.name << ": " << installed.out << installed.err;
    row.damage(data + "/game");
    const std::string before = listing(data);

    const ProcessResult verified = cli(data, server.base_url(), {"verify"});
    EXPECT_EQ(verified.exit_code, row.status) << row.name << ": " << verified.err;
    const std::vector<std::string> lines = lines_of(verified.out);
    ASSERT_FALSE(lines.empty()) << row.name;
    if (row.line.empty()) {
      EXPECT_EQ(lines.size(), 1u) << row.name << ": " << verified.out;
    } else {
      EXPECT_EQ(lines, (std::vector<std::string>{row.line, "To mend them: ombrel-cli update",
                                                 lines.back()}))
          << row.name;
    }
    EXPECT_EQ(lines.back().rfind("Verified Ombrel Online 0.3.0 in " + data + "/game: 3 files, ", 0),
              0u)
        << lines.back();
    EXPECT_EQ(listing(data), before) << row.name;
  }

  const ProcessResult unreachable = cli(dir / "intact", "http://127.0.0.1:9/", {"verify"});
  EXPECT_EQ(unreachable.exit_code, 2);
  EXPECT_EQ(unreachable.out.rfind("Cannot verify: Cannot reach the update server: ", 0), 0u)
      << unreachable.out;
}

TEST_F(CliChecks, AuditPassesACorrectServerAndListsWhatAnotherServesWrong) {
  ReleaseServer good(manifest_json("0.3.0", "bin/ombrel-game", FILES), FILES);
  ASSERT_TRUE(good.listening());
  const ProcessResult passed =
      cli(dir / "data", "http://127.0.0.1:9/", {"audit", "--base", good.base_url()});
  EXPECT_EQ(passed.exit_code, 0) << passed.out << passed.err;
  EXPECT_EQ(lines_of(passed.out).size(), 1u) << passed.out;
  EXPECT_EQ(
      passed.out.rfind(
          "Audited Ombrel Online 0.3.0 (macos) at " + good.base_url() + ": 3 files, 0.1 MB in ", 0),
      0u)
      << passed.out;
  // Unsigned: correct files, but not a plain "all correct".
  EXPECT_NE(passed.out.find("): all correct; no signature is served: launchers with release keys "
                            "refuse this release.\n"),
            std::string::npos)
      << passed.out;
  EXPECT_FALSE(fs::exists(dir / "data"));  // audit writes nothing, no log either

  std::vector<ReleaseFile> served = {
      {"bin/ombrel-game", FILES[0].content.substr(0, 10), true},  // short
      {"maps/Old Town.map", std::string(70000, 'x'), false},      // other bytes
  };                                                              // readme.txt: 404
  ReleaseServer bad(manifest_json("0.3.0", "bin/ombrel-game", FILES), served);
  ASSERT_TRUE(bad.listening());
  const ProcessResult failed = cli(dir / "data", bad.base_url(), {"audit"});
  EXPECT_EQ(failed.exit_code, 1);
  const std::vector<std::string> lines = lines_of(failed.out);
  ASSERT_EQ(lines.size(), 4u) << failed.out;
  EXPECT_EQ(lines[0], "wrong length: bin/ombrel-game (10 bytes, expected 20)");
  EXPECT_EQ(lines[1], "damaged: maps/Old Town.map (70000 bytes, SHA-256 is not the manifest's)");
  EXPECT_EQ(lines[2].rfind("missing: readme.txt (HTTP status 404", 0), 0u) << lines[2];
  EXPECT_NE(lines[3].find("): 3 problems; no signature is served"), std::string::npos) << lines[3];

  const ProcessResult unreachable = cli(dir / "data", "http://127.0.0.1:9/", {"audit"});
  EXPECT_EQ(unreachable.exit_code, 2);
  EXPECT_EQ(unreachable.out.rfind("Cannot audit http://127.0.0.1:9/: Cannot reach the update "
                                  "server: ",
                                  0),
            0u)
      << unreachable.out;
}

// The release's times are shown; an expiry less than a week away is a warning, a passed one a
// problem (launchers with keys refuse the release), as are a time that is not one and a release
// time far ahead of the clock.
TEST_F(CliChecks, AuditShowsTheReleaseTimesAndFailsAnExpiredRelease) {
  const auto dated = [](const std::string& published, const std::string& expires) {
    std::string json = manifest_json("0.3.0", "bin/ombrel-game", FILES);
    return "{\"published\":\"" + published + "\",\"expires\":\"" + expires + "\"," + json.substr(1);
  };
  struct Row {
    const char* name;
    std::string expires;
    int status;
    std::string notice;  // the start of the line before the times, empty for none
    std::string published = "2020-01-01T00:00:00Z";
  };
  const std::vector<Row> rows = {
      {"far", "9999-12-31T00:00:00Z", 0, ""},
      {"within_a_week", "", 0, "warning: expires at "},
      {"passed", "2020-01-02T00:00:00Z", 1, "expired: expired at 2020-01-02T00:00:00Z"},
      {"not_a_time", "2030-02-30T00:00:00Z", 1,
       "bad release time: `expires` \"2030-02-30T00:00:00Z\" is not a UTC time like "},
      {"published_in_the_future", "9999-12-31T00:00:00Z", 1,
       "future release time: published 9999-01-01T00:00:00Z is more than an hour ahead",
       "9999-01-01T00:00:00Z"},
  };
  for (Row row : rows) {
    if (row.expires.empty()) {
      // Three days from now, in the manifest's form.
      const std::time_t soon = std::time(nullptr) + 3 * 86400;
      char text[32];
      std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&soon));
      row.expires = text;
    }
    ReleaseServer server(dated(row.published, row.expires), FILES);
    ASSERT_TRUE(server.listening());
    const ProcessResult audited = cli(dir / "data", server.base_url(), {"audit"});
    EXPECT_EQ(audited.exit_code, row.status) << row.name << ": " << audited.out;
    std::vector<std::string> lines = lines_of(audited.out);
    ASSERT_GE(lines.size(), 2u) << audited.out;
    EXPECT_EQ(lines[lines.size() - 2],
              "Release time: " + row.published + "; expires " + row.expires + ".")
        << row.name;
    EXPECT_TRUE(lines.back().ends_with(row.status == 0 ? ": all correct." : ": 1 problem."))
        << lines.back();
    if (row.notice.empty()) {
      EXPECT_EQ(lines.size(), 2u) << audited.out;
    } else {
      ASSERT_EQ(lines.size(), 3u) << audited.out;
      EXPECT_EQ(lines[0].rfind(row.notice, 0), 0u) << lines[0];
    }
  }

  ReleaseServer server(dated("2020-01-01T00:00:00Z", "2020-01-02T00:00:00Z"), FILES);
  ASSERT_TRUE(server.listening());
  ASSERT_EQ(cli(dir / "v", server.base_url(), {"update"}).exit_code, 0);
  const ProcessResult verified = cli(dir / "v", server.base_url(), {"verify"});
  EXPECT_EQ(verified.exit_code, 0) << verified.out;
  const std::vector<std::string> lines = lines_of(verified.out);
  ASSERT_EQ(lines.size(), 2u) << verified.out;
  EXPECT_EQ(lines[0], "Release time: 2020-01-01T00:00:00Z; expires 2020-01-02T00:00:00Z.");
}

// A password in the server's address, with a scheme or without: update's Failed line, audit's
// findings and launcher.log name the address without it.
TEST_F(CliChecks, PasswordInTheAddressIsNeverPrinted) {
  // The absent file makes update fail and gives audit a finding, so both have a reason to name the
  // address.
  const std::vector<ReleaseFile> served = {FILES[0], FILES[1]};  // readme.txt: 404
  ReleaseServer server(manifest_json("0.3.0", "bin/ombrel-game", FILES), served);
  ASSERT_TRUE(server.listening());
  const std::string host = server.base_url().substr(std::string("http://").size());
  const std::string password = "pa\"ss";
  for (const std::string& base :
       {"http://user:" + password + "@" + host, "user:" + password + "@" + host}) {
    SCOPED_TRACE(base);
    const std::string data = dir / "data";
    const ProcessResult update = cli(data, base, {"update"});
    EXPECT_EQ(update.exit_code, 1);
    EXPECT_EQ(update.out.rfind("Failed: download failed (", 0), 0u) << update.out;
    // The mask must stand right before the host: the address is still named, only its user part is
    // replaced.
    EXPECT_NE(update.out.find("***@" + host), std::string::npos) << update.out;
    const ProcessResult audit = cli(data, base, {"audit"});
    EXPECT_EQ(audit.exit_code, 1);
    EXPECT_EQ(audit.out.rfind("missing: readme.txt (HTTP status 404", 0), 0u) << audit.out;
    std::ifstream log_file(data + "/launcher.log");
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::string log((std::istreambuf_iterator<char>(log_file)),
                          std::istreambuf_iterator<char>());
    // Shows that the failure did reach the log; in an empty log, the absence of the password would
    // prove nothing.
    EXPECT_NE(log.find("failed: download failed ("), std::string::npos) << log;
    for (const std::string& text : {update.out, update.err, audit.out, audit.err, log}) {
      EXPECT_EQ(text.find(password), std::string::npos) << text;
    }
    // The second form of the address starts from an empty folder, so its log holds only its own
    // run.
    fs::remove_all(data);
  }
}

}  // namespace
}  // namespace ombrel::e2e
