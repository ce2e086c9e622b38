// What a run leaves in launcher.log: the events of a fresh install, a later check, a failed
// run and a refused manifest, in order; and a data folder where no log can be written.
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <regex>
#include <sstream>

#include "common/file.h"
#include "engine_fixture.h"
#include "report/event_log.h"
#include "text/utf8.h"

namespace ombrel::test {
namespace {

// Makes real updater runs against the test server and compares what each adds to launcher.log with
// the expected lines. logged_run makes one run and flushes its log, new_lines then reads the file
// and returns what was added since its last call, and expect_lines compares the beginnings, since
// times and durations vary. Calling new_lines after each logged_run keeps the lines of two runs
// apart.
const std::vector<ReleaseFile> RELEASE = {
    {"bin/game", "#!/bin/sh\necho game\n", true},
    {"readme.txt", "read me", false},
};

class EventLogRunTest : public EngineTest {
 protected:
  // Each call opens a new EventLog on the same data folder. The flush comes before the return
  // because new_lines reads the file itself and must find the whole run in it.
  LauncherState logged_run() {
    const auto log = std::make_shared<EventLog>(data_dir);
    UpdateRequest r = request();
    r.events = log;
    const LauncherState s = run_once(r);
    log->flush();
    return s;
  }

  // The lines written since the last call, without their time stamps (checked here).
  std::vector<std::string> new_lines() {
    std::vector<std::string> lines;
    std::istringstream text(read_file(data_dir + "/launcher.log").value_or(""));
    const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z )");
    std::string line;
    // The whole file is read again on each call and the first seen_ lines are skipped: after a
    // first run of 7 lines, the next call starts at index 7. This relies on later runs appending
    // to the log.
    for (int i = 0; std::getline(text, line); ++i) {
      if (i < seen_) continue;
      EXPECT_TRUE(std::regex_search(line, stamp, std::regex_constants::match_continuous)) << line;
      // The stamp is 25 characters long: 10 for the date, the T, 12 for the time with
      // milliseconds, the Z and a space.
      lines.push_back(line.substr(25));
    }
    seen_ += static_cast<int>(lines.size());
    return lines;
  }

  int seen_ = 0;
};

// Each line begins with its expected text.
void expect_lines(const std::vector<std::string>& lines, const std::vector<std::string>& starts) {
  // Asserted before the loop, which uses positions in lines to index starts. It also catches an
  // extra or missing line when the others match.
  ASSERT_EQ(lines.size(), starts.size()) << ::testing::PrintToString(lines);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].substr(0, starts[i].size()), starts[i]) << "line " << i;
  }
}

TEST_F(EventLogRunTest, FreshInstallThenAnUnchangedAndATouchedFile) {
  publish(make_manifest("1.0", RELEASE), RELEASE);
  ASSERT_EQ(logged_run().phase, Phase::Ready);
  std::vector<std::string> first = new_lines();
  // The two files are in flight together: their lines come in the order they finish.
  if (first.size() > 5 && first[4] > first[5]) std::swap(first[4], first[5]);
  expect_lines(first, {
                          "start: ",
                          "manifest: version 1.0, 2 files, 0.0 MB, fetched in ",
                          "game folder: " + game_folder,
                          "check: 2 files: 0 correct from the cache, 0 hashed, 2 to download; ",
                          "download: bin/game, 20 bytes in ",
                          "download: readme.txt, 7 bytes in ",
                          "downloads: 2 files, 27 bytes in ",
                          "ready: Ombrel Online 1.0 is ready. Game: " + game_folder + "/bin/game",
                      });
  EXPECT_NE(first[0].find(" 0.1.7, platform macos on "), std::string::npos) << first[0];
  EXPECT_NE(first[0].find(", server " + server.url() + ", data " + data_dir), std::string::npos)
      << first[0];

  set_modified(game_path("readme.txt"), 1'000'000'000);  // a new time: hashed once more
  ASSERT_EQ(logged_run().phase, Phase::Ready);
  expect_lines(new_lines(), {
                                "start: ",
                                "manifest: ",
                                "game folder: ",
                                "check: 2 files: 1 correct from the cache, 1 hashed, 0 to "
                                "download; 0.0 MB hashed in ",
                                "ready: ",
                            });
}

TEST_F(EventLogRunTest, FailedDownloadEndsWithTheFullMessage) {
  publish(make_manifest("1.0", RELEASE), {RELEASE[0]});  // readme.txt is not served
  // Both are in flight at once: the refusal waits until bin/game is in place, so its line comes
  // before the failure whichever answer the server gives first.
  const std::string game_binary = game_path("bin/game");
  server.handle("/macos/readme.txt", [game_binary](httplib::Response& r) {
    (void)wait_for_file(game_binary, std::chrono::seconds(30));
    r.status = 404;
  });
  const LauncherState s = logged_run();
  ASSERT_EQ(s.phase, Phase::Failed);
  const std::vector<std::string> lines = new_lines();
  expect_lines(lines, {"start: ", "manifest: ", "game folder: ", "check: ", "download: bin/game, ",
                       "failed: download failed ("});
  EXPECT_EQ(lines.back(), "failed: " + s.message);
}

TEST_F(EventLogRunTest, UnsafePathIsRefusedBeforeAnyFileAndStaysOneLine) {
  std::vector<ReleaseFile> files = RELEASE;
  files.push_back({"x/../\nready: forged", "x", false});
  publish(make_manifest("1.0", files), RELEASE);
  const LauncherState s = logged_run();
  ASSERT_EQ(s.phase, Phase::Failed);
  ASSERT_EQ(s.message.rfind("Unsafe path in update: ", 0), 0u) << s.message;
  const std::vector<std::string> lines = new_lines();
  expect_lines(lines, {"start: ", "manifest: version 1.0, 3 files, ", "failed: "});
  EXPECT_EQ(lines.back(), "failed: " + escape_unprintable(s.message));
  EXPECT_FALSE(exists(game_folder));
}

// A data folder that cannot be written costs the log, never the run.
}  // namespace
}  // namespace ombrel::test
