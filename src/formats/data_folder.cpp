#include "formats/data_folder.h"

#include "common/paths.h"

namespace ombrel {

std::string default_game_folder(const std::string& data_dir) {
  return join_path(data_dir, DEFAULT_GAME_FOLDER);
}

}  // namespace ombrel
