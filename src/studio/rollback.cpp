#include "studio/rollback.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "chunks/chunk_index.h"
#include "common/product.h"
#include "studio/release_times.h"
#include "text/ascii.h"
#include "text/utc_time.h"
#include "text/utf8.h"

namespace ombrel {

namespace {

bool has_file_of_size(const std::string& path, std::uint64_t size) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         static_cast<std::uint64_t>(info.st_size) == size;
}

}  // namespace

Result<Manifest> make_rollback(const Manifest& older, const std::optional<Manifest>& current,
                               const std::optional<std::string>& published,
                               const std::optional<std::string>& expires_days, std::int64_t now) {
  const auto build = older.platforms.find(std::string(PLATFORM_KEY));
  if (build == older.platforms.end()) {
    return Error{fmt::format("the older manifest has no {} build", PLATFORM_KEY)};
  }
  if (!build->second.store) {
    return Error{fmt::format(
        "the older release {} was published without a store (its files served by path under "
        "BASE/{}/, since replaced): publish its folder again instead, which makes a new release "
        "of it with a new release time",
        escape_unprintable(older.version), PLATFORM_KEY)};
  }
  Manifest rolled = older;
  if (Status times = set_release_times(rolled, published, expires_days, now); !times.ok()) {
    return Error{times.error()};
  }
  if (current) {
    if (current->published) {
      const std::optional<std::int64_t> live = parse_utc_time(*current->published);
      const std::optional<std::int64_t> next = parse_utc_time(*rolled.published);
      if (live && next && *next <= *live) {
        return Error{fmt::format(
            "the rollback's release time {} is not later than the live release's {}: launchers "
            "with release keys would refuse it",
            *rolled.published, escape_unprintable(*current->published))};
      }
    }
    for (auto& [name, platform] : rolled.platforms) {
      const auto live = current->platforms.find(name);
      platform.launcher = live == current->platforms.end() ? std::nullopt : live->second.launcher;
    }
  }
  return rolled;
}

std::vector<std::string> missing_from_release_folder(const PlatformBuild& build,
                                                     const std::string& release_folder) {
  std::vector<std::string> missing;
  for (const FileEntry& file : build.files) {
    if (build.store &&
        !has_file_of_size(release_folder + *build.store + ascii_lower(file.sha256), file.size)) {
      missing.push_back(fmt::format("{} ({}{})", escape_unprintable(file.path), *build.store,
                                    escape_unprintable(ascii_lower(file.sha256))));
    }
    if (file.chunks && !has_file_of_size(release_folder + chunk_index_path(file.chunks->sha256),
                                         file.chunks->size)) {
      missing.push_back(fmt::format("the chunk index of {} ({})", escape_unprintable(file.path),
                                    chunk_index_path(file.chunks->sha256)));
    }
  }
  return missing;
}

}  // namespace ombrel
