#include "files/paths.h"

#include <gtest/gtest.h>

namespace tandrel {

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
  };
  for (const auto& c : cases) EXPECT_EQ(cleanPath(c.in), c.want) << c.in;
}

TEST(Paths, JoinSkipsEmptyAndCleans) {
  EXPECT_EQ(joinPath("/data/in/", "processing"), "/data/in/processing");
  EXPECT_EQ(joinPath("in", "../out"), "out");
  EXPECT_EQ(joinPath("/data/in", "/abs"), "/data/in/abs");
  EXPECT_EQ(joinPath("", "x/"), "x");
  EXPECT_EQ(joinPath("x", ""), "x");
  EXPECT_EQ(joinPath("", ""), "");
}

TEST(Paths, BaseName) {
  EXPECT_EQ(baseName("/data/in/report.xml"), "report.xml");
  EXPECT_EQ(baseName("report.xml"), "report.xml");
  EXPECT_EQ(baseName("/data/in/"), "in");
  EXPECT_EQ(baseName("///"), "/");
  EXPECT_EQ(baseName(""), ".");
}

}  // namespace tandrel
