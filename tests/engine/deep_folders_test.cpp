// A folder tree thousands of levels deep where a release now puts a file: it is removed (or kept,
// when not every file in it is the launcher's) on a thread with a small stack, and a path longer
// than the system's limit is no obstacle either.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "child_process.h"
#include "common/file.h"
#include "support/temp_dir.h"
#include "update/obstacles.h"
#include "update/verified_cache_table.h"

namespace ombrel::test {
namespace {

constexpr int LEVELS = 2'100;
constexpr std::size_t SMALL_STACK = 128 * 1024;

// game/x/d/d/…/d/file (LEVELS folders below x) made through descriptors; its manifest path.
std::string make_deep_tree(const std::string& game, struct stat& file_info) {
  std::string relative = "x";
  UniqueFd folder = open_folder(game);
  for (int level = 0; level <= LEVELS; ++level) {
    const char* name = level == 0 ? "x" : "d";
    if (level > 0) relative += "/d";
    if (::mkdirat(folder.get(), name, 0755) != 0) return {};
    folder = UniqueFd(::openat(folder.get(), name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) return {};
  }
  const int fd = ::openat(folder.get(), "file", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, "bytes", 5) != 5 || ::fstat(fd, &file_info) != 0) return {};
  ::close(fd);
  return relative + "/file";
}

struct Call {
  std::string game;
  VerifiedCacheTable* cache;
  Status result;
};

// make_way for the file "x" on a thread of SMALL_STACK bytes: "removed" (with "recorded" when
// the record of `deep` stayed), "kept", or the error.
std::string clear_on_small_stack(const std::string& game, const std::string& deep,
                                 VerifiedCacheTable& cache) {
  Call call{game, &cache, Status::success()};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, SMALL_STACK);
  pthread_t thread;
  const auto body = [](void* raw) -> void* {
    auto* c = static_cast<Call*>(raw);
    c->result = make_way(c->game, "x", *c->cache);
    return nullptr;
  };
  if (pthread_create(&thread, &attributes, body, &call) != 0) return "no thread";
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  if (!call.result.ok()) return call.result.error();
  struct stat info {};
  if (::lstat((game + "/x").c_str(), &info) == 0) return "kept";
  return cache.contains(deep) ? "removed, recorded" : "removed";
}

TEST(DeepFolders, TreeInTheWayIsRemovedWithoutRecursion) {
  TempDir temp;
  const std::string game = temp / "game";
  ASSERT_EQ(::mkdir(game.c_str(), 0755), 0);
  struct stat info {};
  const std::string deep = make_deep_tree(game, info);
  ASSERT_FALSE(deep.empty());
  ASSERT_GT(game.size() + 1 + deep.size(), 4096U) << "not past the system's path limit";

  const std::vector<FileEntry> files = {{"x", 3, std::string(64, 'a'), false}};
  VerifiedCacheTable cache(files);
  // A record that is not for the file on disk: the tree is the player's, left as it is.
  cache.put(deep, CacheRecord{5, 0, std::string(64, 'b')});
  // A crash of the thread ends only the child.
  EXPECT_EQ(run_in_child([&] { return clear_on_small_stack(game, deep, cache); }), "kept");

  cache.put(deep, CacheRecord{5, modified_seconds(info), std::string(64, 'b')});
  EXPECT_EQ(run_in_child([&] { return clear_on_small_stack(game, deep, cache); }), "removed");
}

}  // namespace
}  // namespace ombrel::test
