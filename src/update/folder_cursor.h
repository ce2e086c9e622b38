#pragma once
// The folder of the file being checked, kept open while the next files are in it too (a
// manifest lists a folder's files together): each file then costs a stat by its bare name, not
// a walk of its whole path.

#include <string>
#include <string_view>

#include "common/file.h"

namespace ombrel {

class FolderCursor {
 public:
  // `game_folder` must outlive the cursor.
  explicit FolderCursor(const std::string& game_folder) : game_folder_(game_folder) {}

  // The open folder that holds `relative`, or -1 when it cannot be opened (then neither can
  // the file); `name` is the file's name in it.
  int folder_of(std::string_view relative, std::string_view& name);

 private:
  const std::string& game_folder_;
  std::string folder_;
  UniqueFd fd_;
  bool open_ = false;
};

}  // namespace ombrel
