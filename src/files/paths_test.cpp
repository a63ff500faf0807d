/*
 * Tables of inputs and expected results pin down the three lexical path functions. No case touches
 * the file system, so the paths need not exist.
 */
#include "files/paths.h"

#include <gtest/gtest.h>

namespace tandrel {

// In "a/../../b/./c/.." the first ".." cancels "a", the second has nothing left to cancel and
// stays, "." goes and the last ".." cancels "c", which leaves "../b".
TEST(Paths, CleanFollowsGoRules) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//", "/"},
      {"/data/in/", "/data/in"},
      {"/data//in/./processing", "/data/in/processing"},
      {"a/b/../c", "a/c"},
      {"a/../..", ".."},
      {"../../x", "../../x"},
      {"a/../../b/./c/..", "../b"},
      {"/../x", "/x"},
      {"/a/b/../../..", "/"},
      {"./x/", "x"},
      {"abc/..", "."},
      // Already clean: as they are.
      {"/data/in/processing", "/data/in/processing"},
      {"in", "in"},
      {"..", ".."},
      {"/.hidden/..x/x..", "/.hidden/..x/x.."},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanPath(c.in), c.want) << c.in;
}

TEST(Paths, JoinSkipsEmptyAndCleans) {
  EXPECT_EQ(joinPath("/data/in/", "processing"), "/data/in/processing");
  EXPECT_EQ(joinPath("in", "../out"), "out");
  // A rooted second part does not replace the first; it is placed below it.
  EXPECT_EQ(joinPath("/data/in", "/abs"), "/data/in/abs");
  EXPECT_EQ(joinPath("", "x/"), "x");
  EXPECT_EQ(joinPath("x", ""), "x");
  // Two empty parts give "", although cleanPath("") gives ".".
  EXPECT_EQ(joinPath("", ""), "");
  EXPECT_EQ(joinPath("/", "x"), "/x");
  EXPECT_EQ(joinPath(".", "x"), "x");
  EXPECT_EQ(joinPath("a/b", "c/d"), "a/b/c/d");
  EXPECT_EQ(joinPath("/data/in", ".."), "/data");
  EXPECT_EQ(joinPath("/data/in", "."), "/data/in");
  EXPECT_EQ(joinPath("..", "x"), "../x");
}

TEST(Paths, BaseName) {
  EXPECT_EQ(baseName("/data/in/report.xml"), "report.xml");
  EXPECT_EQ(baseName("report.xml"), "report.xml");
  EXPECT_EQ(baseName("/data/in/"), "in");
  EXPECT_EQ(baseName("///"), "/");
  EXPECT_EQ(baseName(""), ".");
}

}  // namespace tandrel
