// What a hostile release, a planted link or a second run can try against an installed game:
// each is refused or repaired, and nothing outside the game folder is ever touched.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <future>

#include "engine_fixture.h"
#include "text/utf8.h"
#include "update/run_lock.h"

namespace ombrel::test {
namespace {

// Runs the update engine against a test server and a temporary folder, then compares the returned
// state and the files on disk with exact expectations. Two tables drive one parameterized test
// each: rows of the first alter the manifest, rows of the second alter the installed folder, the
// next release or the served files. The separate tests after them cover cases that need steps of
// their own. A release has to be published or a manifest served before run(), and answers set for
// single files come after publish(), since they replace or complete what it set up. The constants
// are shared, so a test copies RELEASE before changing it.
const ReleaseFile GAME{"bin/game", "#!/bin/sh\nexit 0\n", true};
// Tests swap these bytes for 300,000 of another letter ('v', 'd' or 'X'). The size stays equal, so
// only the content can tell the versions apart.
const ReleaseFile WORLD{"data/world.pak", std::string(300'000, 'w'), false};
const ReleaseFile README{"readme.txt", "read me", false};
// The order is relied on: rows below change r[1] as the world file and r[2] as the readme. The
// list copies the three constants, so it has to be defined after them.
const std::vector<ReleaseFile> RELEASE = {GAME, WORLD, README};

// The members are public because the lambdas in the tables are not members of the class and reach
// them through a HardeningTest reference.
class HardeningTest : public EngineTest {
 public:
  // A failed ASSERT leaves only install(), not the test that called it: the test is marked as
  // failed but its next lines still run.
  void install() {
    publish(make_manifest("1.0", RELEASE), RELEASE);
    const LauncherState s = run();
    ASSERT_EQ(s.phase, Phase::Ready) << s.message;
  }
  // A snapshot of path and content description pairs. It is compared whole, so a file that is
  // added, lost or changed shows up as a difference.
  [[nodiscard]] std::vector<std::pair<std::string, std::string>> installed() const {
    return tree(game_folder);
  }
  // Only a path at first: the file exists once a row writes it. A row that points a link here
  // finds out whether the run wrote through that link.
  std::string outside = temp / "outside.txt";
};

// ---- hostile manifests: refused before any file is touched ----

struct HostileManifest {
  // Becomes the last part of the test's name, where GoogleTest accepts only letters, digits and
  // underscores and requires each name in the table to be different.
  const char* name;
  // Applied to a build already filled from RELEASE, so a row adds its one bad entry or replaces
  // launch and leaves the rest valid.
  std::function<void(PlatformBuild&)> change;
  std::string message;
};

// GoogleTest finds this by argument-dependent lookup, so it stays in the struct's namespace.
// Without it a failing row would be printed as the raw bytes of the struct.
void PrintTo(const HostileManifest& row, std::ostream* out) {
  *out << row.name;
}

// EngineTest already brings the ::testing::Test base, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class HostileManifests : public HardeningTest,
                         public ::testing::WithParamInterface<HostileManifest> {};

TEST_P(HostileManifests, AreRefusedNamingTheEntryAndChangeNothing) {
  install();
  const auto before = installed();
  // The record of verified files has to survive a refusal too, not just the game folder.
  const auto cache_before = read_file(data_dir + "/verified.json");
  Manifest manifest = make_manifest("2.0", RELEASE);
  GetParam().change(manifest.platforms["macos"]);
  serve_manifest(manifest);
  // The install above made requests of its own; clearing them here lets the count at the end cover
  // the second run alone.
  server.reset_counts();

  const LauncherState s = run();
  EXPECT_EQ(s.phase, Phase::Failed);
  EXPECT_EQ(s.message, GetParam().message);
  EXPECT_EQ(installed(), before);
  EXPECT_EQ(read_file(data_dir + "/verified.json"), cache_before);
  EXPECT_EQ(server.total_requests(), 1);  // the manifest only
}

// Size and digest are computed from the content, so the path is the only thing that can be wrong
// with the entry.
FileEntry entry(std::string path, const std::string& content = "x") {
  return FileEntry{std::move(path), content.size(), sha256_hex(content), false};
}

INSTANTIATE_TEST_SUITE_P(
    Rows, HostileManifests,
    ::testing::Values(
        HostileManifest{"same_file_through_double_slash",
                        [](PlatformBuild& b) { b.files.push_back(entry("data//world.pak")); },
                        "Bad update information: data/world.pak and data//world.pak are the "
                        "same file"},
        HostileManifest{"same_file_through_dot",
                        [](PlatformBuild& b) { b.files.push_back(entry("bin/./game")); },
                        "Bad update information: bin/game and bin/./game are the same file"},
        HostileManifest{"same_file_through_trailing_slash",
                        [](PlatformBuild& b) { b.files.push_back(entry("readme.txt/")); },
                        "Bad update information: readme.txt and readme.txt/ are the same file"},
        HostileManifest{"newline_in_a_path",
                        [](PlatformBuild& b) { b.files.push_back(entry("evil\nReady: /x")); },
                        "Unsafe path in update: evil\\x0AReady: /x"},
        HostileManifest{
            "nul_in_a_path",
            [](PlatformBuild& b) { b.files.push_back(entry(std::string("evil\0.pak", 9))); },
            "Unsafe path in update: evil\\x00.pak"},
        HostileManifest{"escape_in_a_path",
                        [](PlatformBuild& b) { b.files.push_back(entry("evil\x1b[2J")); },
                        "Unsafe path in update: evil\\x1B[2J"},
        HostileManifest{"a_files_temporary_name",
                        [](PlatformBuild& b) { b.files.push_back(entry("data/world.part")); },
                        "Bad update information: data/world.part is the temporary name under "
                        "which data/world.pak is downloaded"},
        HostileManifest{"a_folder_at_a_files_temporary_name",
                        [](PlatformBuild& b) { b.files.push_back(entry("data/world.part/x")); },
                        "Bad update information: the folder data/world.part of "
                        "data/world.part/x is the temporary name under which data/world.pak is "
                        "downloaded"},
        // The run's lock over the game folder lives there; a file listed at it would replace
        // the lock mid-run (and be removed with it).
        HostileManifest{"the_lock_files_name",
                        [](PlatformBuild& b) { b.files.push_back(entry(".ombrel-update.lock")); },
                        "Bad update information: .ombrel-update.lock is the name of the "
                        "launcher's lock file"},
        HostileManifest{
            "a_folder_at_the_lock_files_name_in_other_case",
            [](PlatformBuild& b) { b.files.push_back(entry(".Ombrel-Update.LOCK/x.pak")); },
            "Bad update information: .Ombrel-Update.LOCK/x.pak is the name of the "
            "launcher's lock file"},
        HostileManifest{"a_file_that_is_also_a_folder",
                        [](PlatformBuild& b) { b.files.push_back(entry("readme.txt/inner")); },
                        "Bad update information: readme.txt is a file and also a folder of "
                        "readme.txt/inner"},
        HostileManifest{"a_file_listed_after_its_folders_files",
                        [](PlatformBuild& b) {
                          for (const char* path : {"maps/one.pak", "maps/two.pak", "maps"}) {
                            b.files.push_back(entry(path));
                          }
                        },
                        "Bad update information: maps is a file and also a folder of "
                        "maps/one.pak"},
        HostileManifest{"one_file_on_macos_by_letter_case",
                        [](PlatformBuild& b) { b.files.push_back(entry("Data/World.pak")); },
                        "Bad update information: data/world.pak and Data/World.pak are one file "
                        "on macOS, which ignores letter case and Unicode normalization"},
        HostileManifest{"one_file_on_macos_by_normalization",
                        [](PlatformBuild& b) {
                          b.files.push_back(entry("maps/caf\u00e9.map"));
                          b.files.push_back(entry("maps/cafe\u0301.map"));
                        },
                        "Bad update information: maps/caf\u00e9.map and maps/cafe\u0301.map are "
                        "one file on macOS, which ignores letter case and Unicode normalization"},
        HostileManifest{"launch_outside_the_folder",
                        [](PlatformBuild& b) { b.launch = "../../bin/sh"; },
                        "Unsafe path in update: ../../bin/sh"},
        HostileManifest{"launch_absolute", [](PlatformBuild& b) { b.launch = "/bin/sh"; },
                        "Unsafe path in update: /bin/sh"},
        HostileManifest{"file_outside_the_folder",
                        [](PlatformBuild& b) { b.files.push_back(entry("a/../../x")); },
                        "Unsafe path in update: a/../../x"}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- hostile folders: what stands at a file's name or a folder's name ----

struct HostileFolder {
  const char* name;
  // Plants something into the installed game; may change the release to publish next.
  std::function<void(HardeningTest&, std::vector<ReleaseFile>&)> plant;
  // Called once the release is served: the expected failure, or "" when the run must reach Ready
  // with exactly the release installed.
  std::function<std::string(HardeningTest&)> failure;
};

void PrintTo(const HostileFolder& row, std::ostream* out) {
  *out << row.name;
}

// The test passes itself to the row's functions, which take the HardeningTest base by reference.
class HostileFolders : public HardeningTest, public ::testing::WithParamInterface<HostileFolder> {};

// symlink() fails when the name is already taken, so the place has to be free. EXPECT is used
// because ASSERT needs a function that returns void.
std::string link_to_outside(HardeningTest& h, const std::string& at) {
  write_file(h.outside, "outside");
  EXPECT_EQ(::symlink(h.outside.c_str(), h.game_path(at).c_str()), 0);
  return h.outside;
}

// The order of steps matters: install, plant, publish, let the row adjust the server, take the
// snapshot of the outside file, and only then run.
TEST_P(HostileFolders, AreRepairedOrRefusedAndNothingOutsideChanges) {
  install();
  // A copy, so that a row can change the next release without affecting the rows that follow.
  std::vector<ReleaseFile> release = RELEASE;
  GetParam().plant(*this, release);
  publish(make_manifest("2.0", release), release);
  // Asked for after publish() because some rows use it to replace an answer that publish() set,
  // such as damaged bytes or a status 500. Rows with no such function leave it empty, and calling
  // an empty std::function would throw.
  const std::string failure = GetParam().failure ? GetParam().failure(*this) : "";
  // Taken after planting, since the row itself may write this file. The optional lets a file that
  // does not exist be compared as well.
  const std::optional<std::string> outside_before = read_file(outside);

  const LauncherState s = run();
  if (failure.empty()) {
    EXPECT_EQ(s.phase, Phase::Ready) << s.message;
    std::vector<std::pair<std::string, std::string>> expected;
    // Built from the release as the row left it, then sorted to match the order of the snapshot. A
    // leftover from the old release makes the lists differ.
    for (const ReleaseFile& f : release) expected.emplace_back(f.path, describe_content(f.content));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(installed(), expected);
    for (const ReleaseFile& f : release) {
      struct stat own {};
      // lstat() looks at the name itself and does not follow a link. A link to a file with the
      // right bytes could pass the content comparison above but is not a regular file, so it fails
      // here.
      EXPECT_TRUE(::lstat(game_path(f.path).c_str(), &own) == 0 && S_ISREG(own.st_mode)) << f.path;
    }
    struct stat info {};
    ASSERT_EQ(::stat(game_path(GAME.path).c_str(), &info), 0);
    // The mask drops the file type bits. The row that removes the execute bit depends on this
    // line, as its content never changed.
    EXPECT_EQ(info.st_mode & 0777, 0755u);
  } else {
    EXPECT_EQ(s.phase, Phase::Failed);
    EXPECT_EQ(s.message, failure);
  }
  EXPECT_EQ(read_file(outside), outside_before);  // never written through a link
}

INSTANTIATE_TEST_SUITE_P(
    Rows, HostileFolders,
    ::testing::Values(
        HostileFolder{"link_at_the_temporary_name",
                      [](HardeningTest& h, std::vector<ReleaseFile>& r) {
                        // This is the name under which data/world.pak is downloaded. A download
                        // that opened it through the link would overwrite the outside file.
                        link_to_outside(h, "data/world.part");
                        // New content of the same size makes the run download the file, so the
                        // temporary name is really used.
                        r[1].content = std::string(300'000, 'v');
                      }},
        HostileFolder{"link_at_the_temporary_name_and_damaged_bytes",
                      [](HardeningTest& h, std::vector<ReleaseFile>& r) {
                        link_to_outside(h, "data/world.part");
                        r[1].content = std::string(300'000, 'v');
                      },
                      [](HardeningTest& h) {
                        // The length is right and only the bytes differ from the 'v' content in
                        // the manifest, so the checksum alone can catch it.
                        h.server.serve("/macos/data/world.pak", std::string(300'000, 'd'));
                        return h.game_path("data/world.pak") +
                               " is damaged (checksum mismatch); please try again";
                      }},
        HostileFolder{"link_to_a_device_at_a_file",
                      [](HardeningTest& h, std::vector<ReleaseFile>&) {
                        ::unlink(h.game_path("readme.txt").c_str());
                        // /dev/zero never ends, so a run that followed the link and hashed it to
                        // the end would not return. The run has to put the real file in its place.
                        EXPECT_EQ(::symlink("/dev/zero", h.game_path("readme.txt").c_str()), 0);
                      }},
        HostileFolder{"link_to_a_copy_at_a_file",
                      [](HardeningTest& h, std::vector<ReleaseFile>&) {
                        // Byte for byte the right content, so checking through the link would find
                        // nothing wrong. The link still has to give way to a real file, and this
                        // copy has to stay as it is.
                        write_file(h.outside, "read me");
                        ::unlink(h.game_path("readme.txt").c_str());
                        EXPECT_EQ(::symlink(h.outside.c_str(), h.game_path("readme.txt").c_str()),
                                  0);
                      }},
        HostileFolder{"fifo_at_a_file",
                      [](HardeningTest& h, std::vector<ReleaseFile>&) {
                        ::unlink(h.game_path("readme.txt").c_str());
                        // Opening a fifo for reading normally blocks until a writer appears, and
                        // none does here, so the run has to recognise it without a plain open.
                        EXPECT_EQ(::mkfifo(h.game_path("readme.txt").c_str(), 0600), 0);
                      }},
        HostileFolder{"lost_execute_bit",
                      [](HardeningTest& h, std::vector<ReleaseFile>&) {
                        // chmod changes neither the bytes nor the modification time, so only the
                        // mode shows that something is wrong.
                        EXPECT_EQ(::chmod(h.game_path(GAME.path).c_str(), 0644), 0);
                      },
                      [](HardeningTest& h) {
                        h.server.fail("/macos/bin/game", 500);  // restored without a download
                        return std::string();
                      }},
        HostileFolder{"release_turns_a_file_into_a_folder",
                      [](HardeningTest&, std::vector<ReleaseFile>& r) {
                        // The installed readme.txt is untouched since the install, so the launcher
                        // may remove it to make room for the folder. Compare the row below where
                        // the player has edited it.
                        r[2] = ReleaseFile{"readme.txt/en.txt", "read me", false};
                      }},
        HostileFolder{"release_turns_a_folder_into_a_file",
                      [](HardeningTest&, std::vector<ReleaseFile>& r) {
                        // The folder holds just data/world.pak, which the launcher installed and
                        // the new release no longer lists, so it can be emptied and replaced by
                        // the file.
                        r[1] = ReleaseFile{"data", "data is a file now", false};
                      }},
        HostileFolder{"players_file_where_a_folder_goes",
                      [](HardeningTest& h, std::vector<ReleaseFile>& r) {
                        // No release installed this file, so the launcher has no record that would
                        // let it remove it.
                        write_file(h.game_path("mods"), "the player's own");
                        r.push_back(ReleaseFile{"mods/pack.dat", "pack", false});
                      },
                      [](HardeningTest& h) {
                        return "cannot create " + h.game_path("mods") + ": " + h.game_path("mods") +
                               " is in the way and was not installed by the launcher; move it "
                               "elsewhere";
                      }},
        // A record counts only while size and time still match: this file is the player's now.
        HostileFolder{"players_edit_where_a_folder_goes",
                      [](HardeningTest& h, std::vector<ReleaseFile>& r) {
                        // 25 bytes instead of the 7 that were installed, so the recorded size no
                        // longer matches.
                        write_file(h.game_path("readme.txt"), "my own notes, much longer");
                        r[2] = ReleaseFile{"readme.txt/en.txt", "read me", false};
                      },
                      [](HardeningTest& h) {
                        return "cannot create " + h.game_path("readme.txt") + ": " +
                               h.game_path("readme.txt") +
                               " is in the way and was not installed by the launcher; move it "
                               "elsewhere";
                      }},
        HostileFolder{"players_edit_in_a_folder_where_a_file_goes",
                      [](HardeningTest& h, std::vector<ReleaseFile>& r) {
                        // 20 bytes instead of 300,000, so this file no longer counts as the
                        // launcher's. The folder around it cannot be cleared, and the same release
                        // that succeeds with an untouched folder has to fail.
                        write_file(h.game_path("data/world.pak"), "edited by the player");
                        r[1] = ReleaseFile{"data", "data is a file now", false};
                      },
                      [](HardeningTest& h) {
                        return "cannot replace " + h.game_path("data") + ": Is a directory";
                      }},
        HostileFolder{"players_folder_where_a_file_goes",
                      [](HardeningTest& h, std::vector<ReleaseFile>& r) {
                        // The launcher never installed this folder or the file in it, so it may
                        // not clear them to make room for a file called notes.
                        write_file(h.game_path("notes/mine.txt"), "the player's own");
                        r.push_back(ReleaseFile{"notes", "a file now", false});
                      },
                      [](HardeningTest& h) {
                        return "cannot replace " + h.game_path("notes") + ": Is a directory";
                      }},
        HostileFolder{
            "link_where_a_folder_goes",
            [](HardeningTest& h, std::vector<ReleaseFile>& r) {
              const std::string elsewhere = h.temp / "elsewhere";
              write_file(elsewhere + "/world.pak", "not the game's");
              // The real folder is moved away first, because symlink() cannot create a name that
              // still exists.
              EXPECT_EQ(::rename(h.game_path("data").c_str(), (h.temp / "old-data").c_str()), 0);
              EXPECT_EQ(::symlink(elsewhere.c_str(), h.game_path("data").c_str()), 0);
              // The changed content forces a write below data. Following the link would put it in
              // the other folder, so the run has to stop at the link.
              r[1].content = std::string(300'000, 'v');
            },
            [](HardeningTest& h) {
              return "cannot create " + h.game_path("data") + ": " + h.game_path("data") +
                     " is in the way and was not installed by the launcher; move it "
                     "elsewhere";
            }}),
    [](const auto& row) { return std::string(row.param.name); });

// The table checks the message for a file in the way; this test checks that the player's bytes
// survive the failed run. notes/mine.txt is in neither release and blocks nothing, so it also
// shows that unlisted files are left alone.
TEST_F(HardeningTest, PlayersFilesInTheWayAreKept) {
  install();
  write_file(game_path("mods"), "the player's own");
  write_file(game_path("notes/mine.txt"), "the player's own");
  std::vector<ReleaseFile> release = RELEASE;
  release.push_back(ReleaseFile{"mods/pack.dat", "pack", false});
  publish(make_manifest("2.0", release), release);
  EXPECT_EQ(run().phase, Phase::Failed);
  EXPECT_EQ(read_file(game_path("mods")), "the player's own");
  EXPECT_EQ(read_file(game_path("notes/mine.txt")), "the player's own");
}

// install.json holds JSON text: a chosen folder whose name is not UTF-8 cannot be recorded, so
// it is refused before anything is created, and the folder recorded before stays recorded.
TEST_F(HardeningTest, AChosenFolderThatIsNotUtf8IsRefusedAndTheRecordKept) {
  install();
  ASSERT_TRUE(save_install_config(data_dir, game_folder).ok());
  const std::optional<std::string> before = read_file(data_dir + "/install.json");
  const std::string chosen = temp / "Jeux \xE9t\xE9";
  const LauncherState s = run(chosen);
  EXPECT_EQ(s.phase, Phase::Failed);
  EXPECT_EQ(s.message, "cannot use " + escape_unprintable(chosen) +
                           " as the install folder: its name is not valid UTF-8");
  EXPECT_EQ(read_file(data_dir + "/install.json"), before);
  EXPECT_FALSE(exists(chosen));
}

// The longest name the file system takes has no room for the usual temporary name.
TEST_F(HardeningTest, AFileWithTheLongestNameInstalls) {
  // 251 letters and ".pak" make 255 bytes, the usual limit for one name. Replacing the ending with
  // ".part" would make 256, so the download needs a different temporary name.
  const ReleaseFile longest{"data/" + std::string(251, 'n') + ".pak", "the longest name", false};
  std::vector<ReleaseFile> release = RELEASE;
  release.push_back(longest);
  publish(make_manifest("1.0", release), release);
  const LauncherState s = run();
  EXPECT_EQ(s.phase, Phase::Ready) << s.message;
  EXPECT_EQ(read_file(game_path(longest.path)), longest.content);
  EXPECT_EQ(tree(game_path("data")).size(), 2u);  // world.pak and it: no temporary left
}

// A folder where a file with an empty digest goes: nothing that cannot be hashed is correct.
TEST_F(HardeningTest, AnEmptyDigestVouchesForNothing) {
  install();
  ASSERT_EQ(::mkdir(game_path("empty").c_str(), 0755), 0);
  struct stat info {};
  ASSERT_EQ(::stat(game_path("empty").c_str(), &info), 0);
  Manifest manifest = make_manifest("2.0", RELEASE);
  // The declared size is the folder's own st_size, so a comparison of sizes cannot tell the folder
  // from the expected file.
  manifest.platforms["macos"].files.push_back(
      FileEntry{"empty", static_cast<std::uint64_t>(info.st_size), "", false});
  serve_manifest(manifest);
  // Exactly as many bytes as declared, so the length of the body cannot be the reason for the
  // failure.
  server.serve("/macos/empty", std::string(static_cast<std::size_t>(info.st_size), 'e'));

  const LauncherState s = run();
  EXPECT_EQ(s.phase, Phase::Failed);
  EXPECT_EQ(s.message, game_path("empty") + " is damaged (checksum mismatch); please try again");
}

// A body that goes on past the size the manifest declares is stopped there, like a damaged file.
TEST_F(HardeningTest, ABodyLongerThanItsSizeStopsThere) {
  install();
  std::vector<ReleaseFile> release = RELEASE;
  release[1].content = std::string(300'000, 'v');
  publish(make_manifest("2.0", release), release);
  // The first 300,000 bytes are exactly right and 5,000,000 more follow. Cutting the body at the
  // declared size and accepting it would hide the mismatch, so the run has to fail.
  server.serve("/macos/data/world.pak", release[1].content + std::string(5'000'000, 'v'));

  const LauncherState s = run();
  EXPECT_EQ(s.phase, Phase::Failed);
  EXPECT_EQ(s.message,
            game_path("data/world.pak") + " is damaged (checksum mismatch); please try again");
  // At most 365,536 of the 5,300,000 bytes sent: the count may pass the declared size by part of a
  // read, but the transfer must not go on to its end.
  EXPECT_LE(s.downloaded_bytes, 300'000u + 65'536u);
  EXPECT_FALSE(exists(game_path("data/world.part")));
  // The old version is still in place, so a new file may replace it only after its check has
  // passed.
  EXPECT_EQ(read_file(game_path("data/world.pak")), WORLD.content);
}

// Records made in one folder never vouch for a copy in another with the same sizes and times.
TEST_F(HardeningTest, TheCacheNeverVouchesAcrossFolders) {
  publish(make_manifest("1.0", RELEASE), RELEASE);
  const std::string a = temp / "A";
  const std::string b = temp / "B";
  ASSERT_EQ(run(a).phase, Phase::Ready);
  for (const ReleaseFile& f : RELEASE) {
    const std::string copy = b + "/" + f.path;
    // Only the world file gets wrong bytes, at the right size; the other two are true copies.
    write_file(copy, f.path == WORLD.path ? std::string(300'000, 'X') : f.content);
    struct stat info {};
    ASSERT_EQ(::stat((a + "/" + f.path).c_str(), &info), 0);
    // Done after the write, which would otherwise set a new time. With size and time equal to the
    // copy in A, a record looked up without its folder would accept the wrong bytes.
    set_modified(copy, info.st_mtime);
  }

  const LauncherState s = run(b);
  EXPECT_EQ(s.phase, Phase::Ready) << s.message;
  EXPECT_EQ(read_file(b + "/" + WORLD.path), WORLD.content);
}

// Two runs on one data folder: the second is refused while the first holds the folder, and the
// first finishes with the right bytes.
TEST_F(HardeningTest, ASecondRunOnTheSameDataFolderIsRefused) {
  publish(make_manifest("1.0", RELEASE), RELEASE);
  // Set after publish() so that it replaces the normal answer. The filler is the letter WORLD
  // consists of, so the first run can still verify its download.
  server.serve_held("/macos/data/world.pak", WORLD.content.size(), 'w');
  // launch::async is needed: a deferred call would start only at get(), and the wait below would
  // never end.
  auto first = std::async(std::launch::async, [&] { return run(); });
  // Ensures that the first run is in the middle of its download, and so still holds the data
  // folder, when the second one starts.
  server.wait_until_held();

  const LauncherState second = run();
  // Has to come before get(), as the first run cannot finish while its body is held back.
  server.release();
  const LauncherState done = first.get();

  EXPECT_EQ(second.phase, Phase::Failed);
  EXPECT_EQ(second.message, ANOTHER_RUN_TEXT);
  EXPECT_EQ(done.phase, Phase::Ready) << done.message;
  EXPECT_EQ(read_file(game_path(WORLD.path)), WORLD.content);
  // The lock goes with the run: a third run is let in.
  EXPECT_EQ(run().phase, Phase::Ready);
}

// 100 MiB of zeros sent gzip-encoded (about 100 KiB on the wire) decode as they are read; the
// peak memory of this is measured in the benchmark.
TEST_F(HardeningTest, AHighlyCompressedBodyDownloadsAndVerifies) {
  const ReleaseFile zeros{"data/zeros.bin", std::string(100u << 20, '\0'), false};
  // The empty second list publishes the manifest without serving the file; the handler below
  // supplies its body.
  publish(make_manifest("1.0", {zeros}), {});
  const std::string packed = gzip(zeros.content);
  // The packed bytes are copied into the handler, which therefore does not depend on the local
  // variable when the server calls it.
  server.handle("/macos/data/zeros.bin", [packed](httplib::Response& r) {
    r.set_header("Content-Encoding", "gzip");
    r.set_content(packed, "application/octet-stream");
  });
  const LauncherState s = run();
  EXPECT_EQ(s.phase, Phase::Ready) << s.message;
  // Progress counts decoded bytes: 104,857,600 here, not the much smaller number that crossed the
  // wire.
  EXPECT_EQ(s.downloaded_bytes, zeros.content.size());
}

}  // namespace
}  // namespace ombrel::test
