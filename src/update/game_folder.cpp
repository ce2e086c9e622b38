#include "update/game_folder.h"

#include <fmt/format.h>

#include "common/file.h"
#include "common/paths.h"
#include "formats/data_folder.h"
#include "formats/local_state.h"
#include "startup/locations.h"
#include "text/utf8.h"

namespace ombrel {

Result<std::string> resolve_game_folder(const std::optional<std::string>& chosen_install_folder) {
  if (chosen_install_folder.has_value()) {
    const std::string& chosen = *chosen_install_folder;
    // install.json holds JSON text: a name that is not UTF-8 cannot be recorded, and a folder
    // the launcher cannot find again must not be installed to.
    if (!is_valid_utf8(chosen)) {
      return Error{fmt::format("cannot use {} as the install folder: its name is not valid UTF-8",
                               escape_unprintable(chosen))};
    }
    if (Status made = create_folders(chosen); !made.ok()) {
      return Error{fmt::format("cannot create {}: {}", chosen, made.error())};
    }
    if (Status saved = save_install_config(data_dir(), chosen); !saved.ok()) {
      return Error{fmt::format("cannot save the install location: {}", saved.error())};
    }
  }
  const std::optional<std::string> recorded = load_install_config(data_dir());
  if (recorded.has_value() && is_directory(*recorded)) return *recorded;

  std::string default_folder = default_game_folder(data_dir());
  if (!recorded.has_value() && is_directory(default_folder)) {
    (void)save_install_config(data_dir(), default_folder);
  }
  return default_folder;
}

}  // namespace ombrel
