// The pipe between a stream's producer and its stages: every stage sees every block in order,
// buffers come back only when all stages are done with them, and one stage's failure ends it.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/block_pipe.h"
#include "support/thread_refusal.h"

namespace ombrel {
namespace {

constexpr std::size_t BUFFER = 8;

// Feeds `text` through the pipe in blocks of at most BUFFER bytes; false once a stage failed.
bool feed(BlockPipe& pipe, const std::string& text) {
  for (std::size_t at = 0; at < text.size(); at += BUFFER) {
    char* buffer = pipe.acquire();
    if (buffer == nullptr) return false;
    const std::size_t n = std::min(BUFFER, text.size() - at);
    std::memcpy(buffer, text.data() + at, n);
    pipe.submit(buffer, n);
  }
  return true;
}

TEST(BlockPipe, EveryStageSeesTheWholeStreamInOrder) {
  std::string text;
  for (int i = 0; i < 500; ++i) text += std::to_string(i) + ",";
  std::string first, second;
  std::vector<BlockPipe::Consumer> stages;
  stages.emplace_back([&](std::string_view block) {
    first.append(block);
    return Status::success();
  });
  stages.emplace_back([&](std::string_view block) {
    second.append(block);
    return Status::success();
  });
  BlockPipe pipe(std::move(stages), 3, BUFFER);
  ASSERT_TRUE(feed(pipe, text));
  ASSERT_TRUE(pipe.finish().ok());
  EXPECT_EQ(first, text);
  EXPECT_EQ(second, text);
  std::size_t reported = 0;
  for (const std::size_t n : pipe.take_consumed()) reported += n;
  EXPECT_EQ(reported, text.size());
}

TEST(BlockPipe, AFailingStageEndsThePipeWithItsError) {
  std::size_t seen = 0;
  std::vector<BlockPipe::Consumer> stages;
  stages.emplace_back([](std::string_view) { return Status::success(); });
  stages.emplace_back([&](std::string_view) -> Status {
    if (++seen == 3) return Error{"disk full"};
    return Status::success();
  });
  BlockPipe pipe(std::move(stages), 2, BUFFER);
  (void)feed(pipe, std::string(BUFFER * 100, 'x'));
  const Status finished = pipe.finish();
  ASSERT_FALSE(finished.ok());
  EXPECT_EQ(finished.error(), "disk full");
  EXPECT_EQ(pipe.acquire(), nullptr);
  EXPECT_EQ(seen, 3u);  // nothing more reached the failed stage
}

// A stage held up (a disk that does not answer) keeps every buffer queued: the bounded acquire
// comes back empty instead of waiting on it, and gives a buffer again once the stage moves.
TEST(BlockPipe, BoundedAcquireComesBackWhileAStageIsHeldUp) {
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  std::vector<BlockPipe::Consumer> stages;
  stages.emplace_back([](std::string_view) { return Status::success(); });
  stages.emplace_back([&](std::string_view) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return released; });
    return Status::success();
  });
  BlockPipe pipe(std::move(stages), 2, BUFFER);
  // The first block is consumed on this thread and needs no stage thread: two more fill both
  // buffers while the held stage waits on the second.
  for (int i = 0; i < 3; ++i) {
    if (i == 0) {
      std::lock_guard lock(mutex);
      released = true;
    }
    const std::optional<char*> buffer = pipe.acquire_within(std::chrono::seconds(30));
    ASSERT_TRUE(buffer.has_value() && *buffer != nullptr) << i;
    pipe.submit(*buffer, 1);
    if (i == 0) {
      std::lock_guard lock(mutex);
      released = false;
    }
  }
  ASSERT_FALSE(pipe.acquire_within(std::chrono::milliseconds(50)).has_value());
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  const std::optional<char*> again = pipe.acquire_within(std::chrono::seconds(30));
  ASSERT_TRUE(again.has_value() && *again != nullptr);
  pipe.submit(*again, 0);
  EXPECT_TRUE(pipe.finish().ok());
}

// Both run in a process of their own (before, they ended in std::terminate), and report on the
// standard error.

// A stage that throws, on a thread of the pipe's, fails the pipe with the exception's text.
void throwing_stage() {
  std::size_t seen = 0;
  std::vector<BlockPipe::Consumer> stages;
  stages.emplace_back([](std::string_view) { return Status::success(); });
  stages.emplace_back([&](std::string_view) -> Status {
    if (++seen == 3) throw std::runtime_error("stage broke");
    return Status::success();
  });
  BlockPipe pipe(std::move(stages), 2, BUFFER);
  (void)feed(pipe, std::string(BUFFER * 100, 'x'));
  const Status finished = pipe.finish();
  std::fprintf(stderr, "failed: %s, after %zu blocks\n", finished.error().c_str(), seen);
  std::exit(finished.ok() ? 1 : 0);
}

TEST(BlockPipe, AStageThatThrowsFailsThePipe) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(throwing_stage(), ::testing::ExitedWithCode(0),
              "failed: stage broke, after 3 blocks");
}

// Without a thread to be had the stages run on the producer's thread, the stream whole and in
// order.
void stages_without_threads() {
  test::refuse_new_threads();
  std::string text;
  for (int i = 0; i < 300; ++i) text += std::to_string(i) + ",";
  std::string first;
  std::string second;
  std::vector<BlockPipe::Consumer> stages;
  stages.emplace_back([&](std::string_view block) {
    first.append(block);
    return Status::success();
  });
  stages.emplace_back([&](std::string_view block) {
    second.append(block);
    return Status::success();
  });
  BlockPipe pipe(std::move(stages), 3, BUFFER);
  const bool fed = feed(pipe, text);
  const Status finished = pipe.finish();
  std::size_t reported = 0;
  for (const std::size_t n : pipe.take_consumed()) reported += n;
  const bool whole =
      fed && finished.ok() && first == text && second == text && reported == text.size();
  std::fputs(whole ? "whole stream\n" : "stream not whole\n", stderr);
  // Without exit handlers: a leak checker's own thread could not start in this process.
  std::_Exit(whole ? 0 : 1);
}

TEST(BlockPipe, WithoutThreadsTheStagesRunOnTheProducersThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(stages_without_threads(), ::testing::ExitedWithCode(0), "whole stream");
}

}  // namespace
}  // namespace ombrel
