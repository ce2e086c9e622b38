// Names that macOS takes for one file: letter case (full Unicode case folding) and Unicode
// normalization ignored, folders included.
#include "text/name_key.h"

#include <gtest/gtest.h>

namespace ombrel {
namespace {

TEST(NameKey, NamesMacosTakesForOne) {
  const struct {
    const char* name;
    const char* a;
    const char* b;
  } rows[] = {
      {"ASCII letter case", "Map.pak", "map.pak"},
      {"precomposed and decomposed accent", "caf\u00e9.txt", "cafe\u0301.txt"},
      {"case and normalization together", "CAF\u00c9", "cafe\u0301"},
      {"sharp s folds to two letters", "Stra\u00dfe", "STRASSE"},
      {"capital sharp s", "\u1e9e", "ss"},
      {"ligature folds to its letters", "\ufb01le", "FILE"},
      {"final and medial sigma", "\u03bf\u03b4\u03bf\u03c2", "\u039f\u0394\u039f\u03a3"},
      {"Kelvin sign", "\u212a", "k"},
      {"Angstrom sign is a canonical singleton", "\u212b", "\u00e5"},
      {"capital I with dot folds to i and a dot", "\u0130", "i\u0307"},
      {"iota subscript folds out of the letter", "\u1f88", "\u1f00\u03b9"},
      {"marks in either order", "a\u0323\u0307", "a\u0307\u0323"},
      {"precomposed with a mark against all marks", "\u1ea1\u0307", "a\u0307\u0323"},
      {"Hangul syllable and its jamo", "\ud55c", "\u1112\u1161\u11ab"},
      {"every folder too", "Maps/One.MAP", "maps/one.map"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(name_key(row.a), name_key(row.b)) << row.name;
  }
}

// The counterpart of the test above, which a key that merged too much would also pass. Canonical
// normalization leaves fullwidth and circled characters alone, and U+2215 only looks like the
// slash that separates folders.
TEST(NameKey, NamesMacosKeepsApart) {
  const struct {
    const char* name;
    const char* a;
    const char* b;
  } rows[] = {
      {"an accent is not ignored", "caf\u00e9", "cafe"},
      {"dotless i is its own letter (no Turkic folding)", "\u0131", "i"},
      {"compatibility forms differ: fullwidth A", "\uff21", "a"},
      {"compatibility forms differ: circled one", "\u2460", "1"},
      {"folders are separate components", "a/b", "a\u2215b"},
  };
  for (const auto& row : rows) {
    EXPECT_NE(name_key(row.a), name_key(row.b)) << row.name;
  }
}

TEST(NameKey, KeyIsFoldedNfcAndKeepsBytesThatAreNotUtf8) {
  EXPECT_EQ(name_key("Maps/E\u0301T\u00c9.MAP"), "maps/\u00e9t\u00e9.map");
  EXPECT_EQ(name_key(""), "");
  EXPECT_EQ(name_key("A\xff/B"), "A\xff/b");  // only the component that is not UTF-8 stays
}

// Entries are taken in list order, and the pair whose second entry comes earliest is reported: in
// A, B, b, a that is B with b, since b stands before a. The result holds the two full entries and
// the parts that collide, which may be folders: for a/B/c and A/b these are a/B and A/b.
TEST(FindNameCollision, NamesBothEntriesAndWhatCollides) {
  const struct {
    const char* name;
    std::vector<std::string> paths;
    std::optional<NameCollision> expected;
  } rows[] = {
      {"all distinct, a folder spelt two ways is shared",
       {"a", "b/c", "Maps/a", "maps/b", "caf\u00e9", "cafe"},
       std::nullopt},
      {"two files",
       {"x", "Map.pak", "y", "map.pak"},
       NameCollision{"Map.pak", "map.pak", "Map.pak", "map.pak"}},
      {"normalization only",
       {"caf\u00e9/a", "cafe\u0301/a"},
       NameCollision{"caf\u00e9/a", "cafe\u0301/a", "caf\u00e9/a", "cafe\u0301/a"}},
      {"a file, then a folder of that name",
       {"Data", "data/x.pak"},
       NameCollision{"Data", "data/x.pak", "Data", "data"}},
      {"a folder, then a file of that name",
       {"data/x.pak", "Data"},
       NameCollision{"data/x.pak", "Data", "data", "Data"}},
      {"a nested folder", {"a/B/c", "A/b"}, NameCollision{"a/B/c", "A/b", "a/B", "A/b"}},
      {"identical entries", {"x", "x"}, NameCollision{"x", "x", "x", "x"}},
      {"the pair completed first in the list",
       {"A", "B", "b", "a"},
       NameCollision{"B", "b", "B", "b"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::optional<NameCollision> found = find_name_collision(row.paths);
    // Stops the test on a mismatch, so past the next line both optionals hold a value and can be
    // dereferenced.
    ASSERT_EQ(found.has_value(), row.expected.has_value());
    if (!found) continue;
    EXPECT_EQ(found->first, row.expected->first);
    EXPECT_EQ(found->second, row.expected->second);
    // The colliding parts are expected in the spelling of the entries, not as folded keys.
    EXPECT_EQ(found->first_name, row.expected->first_name);
    EXPECT_EQ(found->second_name, row.expected->second_name);
  }
}

}  // namespace
}  // namespace ombrel
