// Reading a release manifest of 100,000 file entries from memory.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "common/byte_source.h"
#include "formats/manifest.h"

namespace ombrel {
namespace {

constexpr int FILE_COUNT = 100000;

// A manifest shaped like a real release: nested folders, 64-digit digests, a few executables,
// written by our own writer (one entry per line, indented).
std::string generated_manifest() {
  Manifest manifest;
  manifest.version = "2.4.1";
  manifest.news = {"New moon event", "Performance fixes"};
  PlatformBuild& build = manifest.platforms["macos"];
  build.launch = "bin/ombrel";
  build.files.reserve(FILE_COUNT);
  char path[64];
  char digest[65];
  for (int i = 0; i < FILE_COUNT; ++i) {
    std::snprintf(path, sizeof path, "data/zone_%03d/assets/texture_%06d.pak", i % 500, i);
    for (int d = 0; d < 64; ++d) digest[d] = "0123456789abcdef"[(i * 7 + d * 13) % 16];
    digest[64] = '\0';
    build.files.push_back(
        {path, static_cast<std::uint64_t>(i) * 4099 % 50000000, digest, i % 1000 == 0});
  }
  build.launcher = LauncherBuild{"0.1.8", "launcher/0.1.8/OmbrelLauncher", std::string(64, 'a')};
  return write_manifest(manifest);
}

void BM_ReadManifest100k(benchmark::State& state) {
  const std::string text = generated_manifest();
  for (auto _ : state) {
    MemorySource body(text);
    Result<Manifest> manifest = read_manifest(body);
    if (!manifest.ok()) {
      state.SkipWithError(manifest.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(manifest.value().platforms.size());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  state.counters["document_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ReadManifest100k)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ombrel

BENCHMARK_MAIN();
