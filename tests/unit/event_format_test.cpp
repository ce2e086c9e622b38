// launcher.log's lines: each event's text, the time stamp, escaping and credentials.
#include <gtest/gtest.h>

#include <chrono>

#include "report/event_format.h"

namespace ombrel {
namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;

TEST(FormatEvent, EachEventReadsAsOneLine) {
  const struct {
    const char* name;
    Event event;
    std::string text;
  } rows[] = {
      {"start",
       RunStarted{"/Applications/Ombrel Online.app/Contents/MacOS/OmbrelLauncher", "0.1.7", "macos",
                  "Darwin 23.4.0 arm64", "https://updates.example.com/launcher/",
                  "/Users/a/Library/Application Support/OmbrelOnline"},
       "start: /Applications/Ombrel Online.app/Contents/MacOS/OmbrelLauncher 0.1.7, platform "
       "macos on Darwin 23.4.0 arm64, server https://updates.example.com/launcher/, data "
       "/Users/a/Library/Application Support/OmbrelOnline"},
      // 3 MiB in a quarter second.
      {"manifest", ManifestFetched{"1.4.2", 7, 3 * 1048576, Seconds{0.25}},
       "manifest: version 1.4.2, 7 files, 3.0 MB, fetched in 0.250 s"},
      {"game folder", GameFolderChosen{"/Games/Ombrel Online"},
       "game folder: /Games/Ombrel Online"},
      {"check", CheckFinished{10, 6, 3, 4, 2 * 1048576, Seconds{0.5}},
       "check: 10 files: 6 correct from the cache, 3 hashed, 4 to download; 2.0 MB hashed in "
       "0.500 s (4.0 MB/s)"},
      {"download", FileDownloaded{"maps/Old Town.map", 5 * 1048576, Seconds{2.0}},
       "download: maps/Old Town.map, 5242880 bytes in 2.000 s (2.5 MB/s)"},
      {"download in no time", FileDownloaded{"a", 0, Seconds{0.0}},
       "download: a, 0 bytes in 0.000 s (- MB/s)"},
      {"launcher download",
       LauncherUpdateProgress{LauncherUpdateStep::Downloading, "0.1.8",
                              "https://h/launcher/OmbrelLauncher?h=0123456789abcdef"},
       "launcher update: downloading 0.1.8 from "
       "https://h/launcher/OmbrelLauncher?h=0123456789abcdef"},
      {"launcher installed", LauncherUpdateProgress{LauncherUpdateStep::Installed, "0.1.8", {}},
       "launcher update: 0.1.8 verified and in place"},
      {"launcher restarting", LauncherUpdateProgress{LauncherUpdateStep::Restarting, "0.1.8", {}},
       "launcher update: starting 0.1.8"},
      {"launcher restarted", LauncherUpdateEnded{LauncherUpdateOutcome::Restarted, "0.1.8", {}},
       "launcher update: 0.1.8 started; this launcher closes"},
      {"launcher current", LauncherUpdateEnded{LauncherUpdateOutcome::AlreadyCurrent, "0.1.8", {}},
       "launcher update: not needed, this build already is 0.1.8's"},
      {"launcher failed",
       LauncherUpdateEnded{LauncherUpdateOutcome::Failed, "0.1.8",
                           "cannot write /x/OmbrelLauncher.part: Permission denied"},
       "launcher update failed: cannot write /x/OmbrelLauncher.part: Permission denied"},
      {"ready", RunEnded{RunOutcome::Ready, "Ombrel Online 1.4.2 is ready.", "/g/OmbrelOnline"},
       "ready: Ombrel Online 1.4.2 is ready. Game: /g/OmbrelOnline"},
      {"failed", RunEnded{RunOutcome::Failed, "Unsafe path in update: a/../b", {}},
       "failed: Unsafe path in update: a/../b"},
      {"stopped", RunEnded{RunOutcome::Stopped, {}, {}}, "stopped: the run was asked to stop"},
      {"restarting", RunEnded{RunOutcome::Restarting, {}, {}},
       "restarting: the new launcher takes over"},
      {"play started", GameStart{"/g/Ombrel Online", {"--rendering-driver", "metal"}, {}},
       "play: \"/g/Ombrel Online\" \"--rendering-driver\" \"metal\": started"},
      {"play failed", GameStart{"/g/OmbrelOnline", {}, "No such file or directory"},
       "play: \"/g/OmbrelOnline\": not started: No such file or directory"},
      {"execute bits", ExecuteBitsRestored{"bin/Ombrel Online"},
       "repair: bin/Ombrel Online: execute bits given back"},
      {"signature refused", SignatureRefused{"no key matches: verification failed\n"},
       "signature refused: no key matches: verification failed\\x0A"},
      {"window closed", WindowClosed{"Downloading data/world.pak…"},
       "window closed during a run, showing: Downloading data/world.pak…"},
      // Texts from the server cannot start a line of their own or close a quoted argument.
      {"escaped path", FileDownloaded{"evil\n2025-01-01T00:00:00.000Z ready: x", 1, Seconds{1.0}},
       "download: evil\\x0A2025-01-01T00:00:00.000Z ready: x, 1 bytes in 1.000 s (0.0 MB/s)"},
      {"escaped argument", GameStart{"/g/a\"b", {}, {}}, "play: \"/g/a\\x22b\": started"},
      {"escaped message", RunEnded{RunOutcome::Failed, "Unsafe path in update: a\r\x1b[2J", {}},
       "failed: Unsafe path in update: a\\x0D\\x1B[2J"},
  };
  for (const auto& row : rows) EXPECT_EQ(format_event(row.event), row.text) << row.name;
}

TEST(LogLine, StampedInUtcWithMilliseconds) {
  // 2024-02-29T23:59:59.007Z, from `date -u -d 2024-02-29T23:59:59Z +%s` = 1709251199.
  const system_clock::time_point when{milliseconds{1'709'251'199'007}};
  EXPECT_EQ(utc_timestamp(when), "2024-02-29T23:59:59.007Z");
  EXPECT_EQ(log_line(when, GameFolderChosen{"/g"}), "2024-02-29T23:59:59.007Z game folder: /g\n");
  EXPECT_EQ(utc_timestamp(system_clock::time_point{}), "1970-01-01T00:00:00.000Z");
}

TEST(LogLine, LongLineIsCutOnACharacterBoundary) {
  const std::string path = "a" + std::string(3000, 'x') + std::string(1000, '\xC3') + "é";
  // 1000 lone 0xC3 bytes become 4000 escaped characters; é (2 bytes) stays whole or goes whole.
  const std::string line = log_line(system_clock::time_point{}, GameFolderChosen{path});
  EXPECT_LE(line.size(), MAX_LOG_LINE);
  EXPECT_EQ(line.substr(line.size() - 4), "…\n");
  EXPECT_EQ(line.find('\n'), line.size() - 1);

  // An odd number of bytes before the accents, so the limit falls inside a character.
  std::string accents = "x";
  for (int i = 0; i < 3000; ++i) accents += "é";
  const std::string cut = log_line(system_clock::time_point{}, GameFolderChosen{accents});
  ASSERT_EQ(cut.substr(cut.size() - 4), "…\n");
  const std::string kept = cut.substr(0, cut.size() - 4);
  EXPECT_EQ(kept.substr(kept.size() - 2), "é") << "a character was split";
}

}  // namespace
}  // namespace ombrel
