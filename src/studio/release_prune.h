#pragma once
// What a release folder on the server holds that no manifest of a given set needs any more: game
// files of older releases, chunk indexes no entry names and launcher builds no build offers.
// Only the builds' stores (or, for a build without one, its platform folder), chunks/ and the
// launcher builds publish puts beside the manifest (OmbrelLauncher-<version>) are looked at;
// everything else in the folder (signatures/ among it) is left alone.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "common/result.h"
#include "formats/manifest.h"

namespace ombrel {

// The paths inside the release folder (with "/") that serve `manifests`: each platform's files
// in its store by digest (or, without one, under the platform's name), each named chunk index,
// and a launcher build at a relative address.
[[nodiscard]] std::set<std::string> needed_release_paths(const std::vector<Manifest>& manifests);

struct UnneededFile {
  std::string path;  // inside the release folder, with "/"
  std::uint64_t size = 0;
};

struct PruneSurvey {
  std::vector<UnneededFile> unneeded;  // sorted by path
  std::uint64_t unneeded_bytes = 0;
  // Needed paths (in the folders looked at) that the folder does not hold: a sign of the wrong
  // folder or the wrong manifests.
  std::vector<std::string> missing;
};

// Walks the platform folders the manifests name and chunks/ below `release_folder`, and lists
// its OmbrelLauncher-<version> files. Links are listed as entries of their own, never followed.
[[nodiscard]] Result<PruneSurvey> survey_release_folder(const std::string& release_folder,
                                                        const std::vector<Manifest>& manifests);

// Removes each listed file, then the folders below the looked-at ones that this left empty.
// The first failure stops it, naming the file.
[[nodiscard]] Status remove_unneeded(const std::string& release_folder,
                                     const std::vector<UnneededFile>& files);

// Reads a manifest file with the launcher's own reader.
[[nodiscard]] Result<Manifest> read_manifest_file(const std::string& path);

}  // namespace ombrel
