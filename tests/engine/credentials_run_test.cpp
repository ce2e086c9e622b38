// A server address with a password in OMBREL_LAUNCHER_BASE: a failed download names the address
// and the client's text names it again, yet neither the window's failure text nor launcher.log
// shows the password, in any form libcurl takes it.
#include <memory>

#include "engine_fixture.h"
#include "report/event_log.h"

namespace ombrel::test {
namespace {

const std::vector<ReleaseFile> RELEASE = {{"bin/game", "#!/bin/sh\nexit 0\n", true},
                                          {"data/world.pak", "world", false}};

struct BaseForm {
  const char* name;
  std::string scheme;  // before the credentials
  std::string password;
};

void PrintTo(const BaseForm& row, std::ostream* out) {
  *out << row.name;
}

class CredentialsRun : public EngineTest, public ::testing::WithParamInterface<BaseForm> {};

TEST_P(CredentialsRun, FailedDownloadShowsNoPassword) {
  const BaseForm& form = GetParam();
  Manifest manifest = make_manifest("1.0", RELEASE);
  serve_manifest(manifest);
  server.serve("/macos/bin/game", RELEASE[0].content);
  server.fail("/macos/data/world.pak", 404);
  const std::string host = server.url().substr(std::string("http://").size());
  point_at(form.scheme + "user:" + form.password + "@" + host);

  const auto log = std::make_shared<EventLog>(data_dir);
  UpdateRequest r = request();
  r.events = log;
  const LauncherState s = run_once(r);
  log->flush();

  ASSERT_EQ(s.phase, Phase::Failed);
  // The request was made with the credentials and failed on the file.
  ASSERT_EQ(s.message.rfind("download failed (", 0), 0) << s.message;
  EXPECT_EQ(server.requests("/macos/data/world.pak"), 1);
  EXPECT_EQ(s.message.find(form.password), std::string::npos) << s.message;
  EXPECT_NE(s.message.find("***@" + host), std::string::npos) << s.message;
  const std::string logged = read_file(data_dir + "/launcher.log").value_or("");
  ASSERT_NE(logged.find("failed: download failed ("), std::string::npos) << logged;
  EXPECT_EQ(logged.find(form.password), std::string::npos) << logged;
}

INSTANTIATE_TEST_SUITE_P(Forms, CredentialsRun,
                         ::testing::Values(BaseForm{"scheme", "http://", "s3cret"},
                                           BaseForm{"no_scheme", "", "s3cret"},
                                           BaseForm{"one_slash", "http:/", "s3cret"},
                                           BaseForm{"quote", "http://", "s3\"cr'et"}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace ombrel::test
