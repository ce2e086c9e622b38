#pragma once
// A folder tree walked depth first without recursion: its depth is bounded by memory, not by the
// thread's stack, nor by the system's path length, since every folder is opened from its
// parent's descriptor (never through a link) and one descriptor is held at a time.

#include <sys/stat.h>

#include <functional>
#include <string>

#include "common/result.h"

namespace ombrel {

struct FolderWalkVisitor {
  // Every entry that is not a folder: `folder` is the open folder that holds `name`, `relative`
  // its path below the root ("/"-separated) and `info` its own metadata (a link not followed).
  std::function<Status(int folder, const std::string& name, const std::string& relative,
                       const struct stat& info)>
      entry;
  // Every folder below the root, once all of its content has been walked; `parent` is the open
  // folder that holds it. May be empty.
  std::function<Status(int parent, const std::string& name, const std::string& relative)>
      folder_done;
};

// Walks everything below the folder `root` (a link at `root` is not followed). The first failed
// Status of a visitor stops the walk and is returned; so is a folder that cannot be opened or
// read, or one that was moved while it was walked.
[[nodiscard]] Status walk_folder_tree(const std::string& root, const FolderWalkVisitor& visitor);

}  // namespace ombrel
