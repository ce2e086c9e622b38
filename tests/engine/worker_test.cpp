// The window's worker: closing the window stops a run in the middle of a download and waits for
// it, and the stopped run leaves its partial file for the next one.
#include "engine_fixture.h"

namespace ombrel::test {
namespace {

using WorkerTest = EngineTest;

TEST_F(WorkerTest, StopEndsADownloadInFlightAndStoresNothing) {
  const ReleaseFile world{"data/world.pak", std::string(1'000'000, 'w'), false};
  publish(make_manifest("1.0", {world}), {world});
  server.serve_held("/macos/data/world.pak", world.content.size(), 'w');
  UpdateRequest r = request();
  // Long enough that only the stop request can end the wait.
  r.http.read_timeout = std::chrono::minutes(5);
  const StateHandle state = r.state;
  {
    UpdateWorker worker;
    worker.start(std::move(r));
    server.wait_until_held();
    worker.stop();
  }
  server.release();
  const LauncherState s = snapshot(state);
  EXPECT_EQ(s.phase, Phase::Downloading);
  EXPECT_EQ(s.message, "Downloading data/world.pak…");
  EXPECT_TRUE(exists(game_path("data/world.part")));
  EXPECT_FALSE(exists(game_path("data/world.pak")));
}

}  // namespace
}  // namespace ombrel::test
