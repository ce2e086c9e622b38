/*
 * Splits a path at its last slash and reopens the folder only when it changes.
 */
#include "update/folder_cursor.h"

#include "common/paths.h"

namespace ombrel {

int FolderCursor::folder_of(std::string_view relative, std::string_view& name) {
  const std::size_t slash = relative.rfind('/');
  const std::string_view folder = slash == std::string_view::npos ? "" : relative.substr(0, slash);
  name = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
  // open_ tells the game folder's own empty name from the initial folder_.
  if (!open_ || folder != folder_) {
    folder_.assign(folder);
    fd_ = open_folder(join_path(game_folder_, folder));
    open_ = true;
  }
  return fd_.get();
}

}  // namespace ombrel
