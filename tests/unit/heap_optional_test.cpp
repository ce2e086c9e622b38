// The heap-held optional behaves as a value: copies are deep and compare by content.
#include "common/heap_optional.h"

#include <gtest/gtest.h>

#include <string>

namespace ombrel {
namespace {

TEST(HeapOptional, CopiesAreIndependentValues) {
  HeapOptional<std::string> empty;
  EXPECT_FALSE(empty.has_value());
  HeapOptional<std::string> one = std::string("index");
  HeapOptional<std::string> copy = one;
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(copy, one);
  *copy += " changed";
  EXPECT_EQ(*one, "index");  // not shared
  EXPECT_FALSE(copy == one);
  copy = empty;
  EXPECT_FALSE(copy.has_value());
  EXPECT_EQ(copy, empty);
  HeapOptional<std::string> moved = std::move(one);
  EXPECT_EQ(*moved, "index");
  EXPECT_EQ(sizeof(HeapOptional<std::string>), sizeof(void*));
}

}  // namespace
}  // namespace ombrel
