// A build may not put anything at the name under which one of its files is downloaded: neither
// a file nor a folder at any depth. The run and publish share this one rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/game_paths.h"
#include "formats/release_check.h"

namespace ombrel {
namespace {

// A 255-byte name: its temporary is the shorter "<start>~<hex>.part" form.
const std::string LONG_NAME = std::string(251, 'w') + ".pak";

TEST(TemporaryNames, Table) {
  struct Row {
    const char* name;
    std::vector<std::string> files;
    std::string message;  // empty: the build is accepted
  };
  const std::string long_temp = download_temp_path(LONG_NAME);
  const std::vector<Row> rows = {
      {"file_at_a_files_temporary",
       {"a.dat", "a.part"},
       "Bad update information: a.part is the temporary name under which a.dat is downloaded"},
      {"folder_beside_a_file_with_an_extension",
       {"a.dat", "a.part/x"},
       "Bad update information: the folder a.part of a.part/x is the temporary name under which "
       "a.dat is downloaded"},
      {"folder_beside_a_file_without_one",
       {"x", "x.part/y"},
       "Bad update information: the folder x.part of x.part/y is the temporary name under which "
       "x is downloaded"},
      {"folder_deeper_down",
       {"d/a.dat", "d/a.part/e/f/g"},
       "Bad update information: the folder d/a.part of d/a.part/e/f/g is the temporary name "
       "under which d/a.dat is downloaded"},
      {"folder_listed_first",
       {"a.part/x", "a.pak"},
       "Bad update information: the folder a.part of a.part/x is the temporary name under which "
       "a.pak is downloaded"},
      {"folder_in_other_letter_case",
       {"data/World.pak", "DATA/WORLD.PART/x"},
       "Bad update information: the folder DATA/WORLD.PART of DATA/WORLD.PART/x is the "
       "temporary name under which data/World.pak is downloaded"},
      {"folder_through_a_double_slash",
       {"a.dat", "a.part//x"},
       "Bad update information: the folder a.part of a.part//x is the temporary name under "
       "which a.dat is downloaded"},
      {"folder_at_the_long_name_form",
       {LONG_NAME, long_temp + "/x"},
       "Bad update information: the folder " + long_temp + " of " + long_temp +
           "/x is the temporary name under which " + LONG_NAME + " is downloaded"},
      {"folder_named_like_a_temporary_of_nothing", {"a.part/x", "b.dat"}, ""},
      {"folder_that_only_starts_like_one", {"a.dat", "a.parts/x", "a.part.d/y"}, ""},
      {"same_name_in_another_folder", {"a.dat", "other/a.part/x"}, ""},
  };
  for (const Row& row : rows) {
    PlatformBuild build;
    build.launch = "game";
    for (const std::string& path : row.files) build.files.push_back({path, 1, "", false});
    const Status valid = validate_build(build);
    if (row.message.empty()) {
      EXPECT_TRUE(valid.ok()) << row.name << ": " << valid.error();
    } else {
      EXPECT_EQ(valid.error(), row.message) << row.name;
    }
  }
}

// Publish lists every offending entry, the folder by its own name.
TEST(TemporaryNames, EveryOffendingFolderIsNamed) {
  const std::vector<FileEntry> files = {{"a.dat", 1, "", false},
                                        {"a.part/x", 1, "", false},
                                        {"a.part/y", 1, "", false},
                                        {"b", 1, "", false},
                                        {"b.part/z", 1, "", false}};
  std::vector<std::string> named;
  find_build_problems(files, [&](BuildProblem&& problem) {
    named.push_back(problem.path + ": " + problem.reason);
    return true;
  });
  EXPECT_EQ(named, (std::vector<std::string>{
                       "a.part: a folder at the temporary name under which a.dat is downloaded",
                       "b.part: a folder at the temporary name under which b is downloaded"}));
}

}  // namespace
}  // namespace ombrel
