#include "text/text.h"

#include <gtest/gtest.h>

namespace tandrel {

TEST(Trim, SpacesAndTabsOnly) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {" \t a b \t", "a b"}, {"ab", "ab"}, {" \t ", ""}, {"", ""}, {"\na\r", "\na\r"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
}

TEST(TrimUnicodeSpace, WhiteSpaceInTheUnicodeSense) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {" \t\n\v\f\r a b\r\n", "a b"},
      {"\xc2\xa0\xe3\x80\x80"
       "E1\xe2\x80\xa8",
       "E1"},                          // U+00A0, U+3000, U+2028
      {"\xc2\x85\xe1\x9a\x80", ""},    // U+0085, U+1680
      {"\xff x \xff", "\xff x \xff"},  // invalid bytes are kept
      {"\xe2\x80\x8b"
       "a",
       "\xe2\x80\x8b"
       "a"},  // U+200B is no space
  };
  for (const auto& c : cases) EXPECT_EQ(trimUnicodeSpace(c.in), c.out) << c.in;
}

}  // namespace tandrel
