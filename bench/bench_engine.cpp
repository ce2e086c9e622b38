// The update engine's local work, measured beside what it is compared with:
//   bench_engine --hash FILE     prints sha256_file(FILE), for timing beside `openssl dgst`;
//   bench_engine [benchmark flags]  a warm check pass over 100,000 unchanged files beside a
//                                   plain stat walk of the same files.
// bench/engine_bench.sh runs both and prints the ratios.

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "crypto/sha256.h"
#include "formats/local_state.h"
#include "formats/manifest.h"
#include "state/launcher_state.h"
#include "update/file_sync.h"

namespace ombrel {
namespace {

constexpr int TREE_FILES = 100'000;
constexpr int FILES_PER_FOLDER = 1'000;

struct Tree {
  std::string root;
  std::vector<FileEntry> files;
  std::optional<VerifiedCacheTable> cache;  // over `files`, so the tree stays where it is made
};

// 100 folders of 1,000 small files, with the cache a previous run would have left.
void make_tree(Tree& tree) {
  std::string pattern = (std::filesystem::temp_directory_path() / "ombrel-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return;
  tree.root = pattern;
  const std::string content = "sixteen bytes..\n";
  const std::string digest = [&] {
    Sha256 hash;
    hash.update(content.data(), content.size());
    return hash.hex_digest();
  }();
  for (int i = 0; i < TREE_FILES; ++i) {
    const std::string folder = "zone_" + std::to_string(i / FILES_PER_FOLDER);
    const std::string path = folder + "/asset_" + std::to_string(i) + ".pak";
    if (i % FILES_PER_FOLDER == 0) std::filesystem::create_directories(tree.root + "/" + folder);
    std::ofstream(tree.root + "/" + path, std::ios::binary) << content;
    tree.files.push_back(FileEntry{path, content.size(), digest, false});
  }
  const StateHandle state = make_state(initial_state());
  tree.cache.emplace(tree.files);
  (void)check_files(tree.files, tree.root, *tree.cache, state);  // hashes once, fills the cache
}

void check_pass_warm(benchmark::State& bench, Tree& tree) {
  const StateHandle state = make_state(initial_state());
  for (auto _ : bench) {
    auto downloads = check_files(tree.files, tree.root, *tree.cache, state);
    if (!downloads.ok() || !downloads.value().empty()) bench.SkipWithError("files not unchanged");
    benchmark::DoNotOptimize(downloads);
  }
  bench.SetItemsProcessed(bench.iterations() * static_cast<std::int64_t>(tree.files.size()));
}

void stat_walk(benchmark::State& bench, const Tree& tree) {
  for (auto _ : bench) {
    std::uint64_t total = 0;
    for (const FileEntry& f : tree.files) {
      struct stat info {};
      const std::string path = tree.root + "/" + f.path;
      if (::stat(path.c_str(), &info) == 0) total += static_cast<std::uint64_t>(info.st_size);
    }
    benchmark::DoNotOptimize(total);
  }
  bench.SetItemsProcessed(bench.iterations() * static_cast<std::int64_t>(tree.files.size()));
}

}  // namespace
}  // namespace ombrel

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--hash") == 0) {
    const auto digest = ombrel::sha256_file(argv[2]);
    if (!digest.ok()) return 1;
    std::printf("%s\n", digest->sha256.c_str());
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  ombrel::Tree tree;
  ombrel::make_tree(tree);
  if (tree.root.empty()) return 1;
  benchmark::RegisterBenchmark("check_pass_warm/100000", [&tree](benchmark::State& s) {
    ombrel::check_pass_warm(s, tree);
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("stat_walk/100000", [&tree](benchmark::State& s) {
    ombrel::stat_walk(s, tree);
  })->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(tree.root, ignored);
  return 0;
}
