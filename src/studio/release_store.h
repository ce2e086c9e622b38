#pragma once
// The folders a release is uploaded from, beside its manifest: the game files named by their
// content, so that uploading a release never replaces a file the live release lists, and the
// launcher build.

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "formats/manifest.h"

namespace ombrel {

// The store folder publish writes and names in the manifest: BASE/files/.
inline constexpr std::string_view RELEASE_STORE = "files/";

// The folder of `manifest_path` with a final "/", or "" for a bare name.
[[nodiscard]] std::string folder_of(const std::string& manifest_path);

// Copies each of `files` (hashed) from `folder` into `store_folder`/<sha256>, mode 0644, each
// through a temporary file whose digest is checked before it takes the name. A file already
// there with that name and size is left as it is, so unchanged files of earlier releases are
// neither copied nor uploaded again. Returns how many were copied.
[[nodiscard]] Result<std::size_t> copy_into_store(const std::string& folder,
                                                  const std::vector<FileEntry>& files,
                                                  const std::string& store_folder);

// The launcher build at `program` copied beside the manifest as "OmbrelLauncher-<version>"
// (mode 0755, its digest checked), and the manifest's record of it: `version`, that name as the
// address relative to the base URL, its SHA-256 and size. The version becomes part of a file
// name, so it is held to letters, digits, ".", "-", "_" and "+" (not starting with "."). A build
// already there with the same bytes is left as it is; one with other bytes is refused.
[[nodiscard]] Result<LauncherBuild> add_launcher_build(const std::string& program,
                                                       const std::string& version,
                                                       const std::string& release_folder);

}  // namespace ombrel
