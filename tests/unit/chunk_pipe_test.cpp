// The pipe between a stream's producer and its stages: every stage sees every chunk in order,
// buffers come back only when all stages are done with them, and one stage's failure ends it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/chunk_pipe.h"

namespace ombrel {
namespace {

constexpr std::size_t BUFFER = 8;

// Feeds `text` through the pipe in chunks of at most BUFFER bytes; false once a stage failed.
bool feed(ChunkPipe& pipe, const std::string& text) {
  for (std::size_t at = 0; at < text.size(); at += BUFFER) {
    char* buffer = pipe.acquire();
    if (buffer == nullptr) return false;
    const std::size_t n = std::min(BUFFER, text.size() - at);
    std::memcpy(buffer, text.data() + at, n);
    pipe.submit(buffer, n);
  }
  return true;
}

TEST(ChunkPipe, EveryStageSeesTheWholeStreamInOrder) {
  std::string text;
  for (int i = 0; i < 500; ++i) text += std::to_string(i) + ",";
  std::string first, second;
  std::vector<ChunkPipe::Consumer> stages;
  stages.emplace_back([&](std::string_view chunk) {
    first.append(chunk);
    return Status::success();
  });
  stages.emplace_back([&](std::string_view chunk) {
    second.append(chunk);
    return Status::success();
  });
  ChunkPipe pipe(std::move(stages), 3, BUFFER);
  ASSERT_TRUE(feed(pipe, text));
  ASSERT_TRUE(pipe.finish().ok());
  EXPECT_EQ(first, text);
  EXPECT_EQ(second, text);
  std::size_t reported = 0;
  for (const std::size_t n : pipe.take_consumed()) reported += n;
  EXPECT_EQ(reported, text.size());
}

TEST(ChunkPipe, AFailingStageEndsThePipeWithItsError) {
  std::size_t seen = 0;
  std::vector<ChunkPipe::Consumer> stages;
  stages.emplace_back([](std::string_view) { return Status::success(); });
  stages.emplace_back([&](std::string_view) -> Status {
    if (++seen == 3) return Error{"disk full"};
    return Status::success();
  });
  ChunkPipe pipe(std::move(stages), 2, BUFFER);
  (void)feed(pipe, std::string(BUFFER * 100, 'x'));
  const Status finished = pipe.finish();
  ASSERT_FALSE(finished.ok());
  EXPECT_EQ(finished.error(), "disk full");
  EXPECT_EQ(pipe.acquire(), nullptr);
  EXPECT_EQ(seen, 3u);  // nothing more reached the failed stage
}

}  // namespace
}  // namespace ombrel
