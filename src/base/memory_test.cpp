#include "base/memory.h"

#include <gtest/gtest.h>

#include <string>

namespace tandrel {

TEST(GrowingText, KeepsEveryPieceThroughGrowthPastLargeBlocks) {
  returnLargeBlocksToTheSystem();  // growth past 1 MiB then moves pages
  GrowingText text;
  EXPECT_EQ(text.view(), "");
  text.append("");
  EXPECT_EQ(text.size(), 0u);
  std::string want;
  for (int i = 0; want.size() < (5u << 20); ++i) {
    std::string piece = std::to_string(i) + (i % 7 ? "," : std::string(5000, 'x'));
    text.append(piece);
    want += piece;
  }
  EXPECT_EQ(text.size(), want.size());
  EXPECT_TRUE(text.view() == want);
  GrowingText moved = std::move(text);
  EXPECT_TRUE(moved.view() == want);

  // What was released is gone; the rest stays as it was.
  for (size_t end : {size_t{10}, size_t{3} << 20, want.size() - 1}) {
    moved.release(end);
    EXPECT_TRUE(moved.view().substr(end) == std::string_view(want).substr(end)) << end;
  }
  EXPECT_EQ(moved.size(), want.size());
}

}  // namespace tandrel
