#include "platform/netstring.h"

#include <gtest/gtest.h>

TEST(Netstring, FieldsComeBackExactlyWhateverTheyHold) {
  // The explicit length 5 keeps the bytes after the leading NUL, which a plain C string would
  // drop; commas and colons inside fields must not end them early.
  const std::string fields[] = {"", "hello", "5:x,", std::string("\0\xff\n,:", 5),
                                std::string(100000, ',')};
  std::string record;
  for (const auto& f : fields) appendNetstring(record, f);
  EXPECT_EQ(record.substr(0, 11), "0:,5:hello,");
  std::string_view rest = record;
  for (const auto& f : fields) {
    auto got = takeNetstring(rest);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, f);
  }
  EXPECT_TRUE(rest.empty());
}

TEST(Netstring, RefusesWhatIsNotOneWholeField) {
  // The last length has twenty digits and exceeds a 64-bit size_t, so it fails as overflow, not as
  // a short field.
  for (std::string_view bad : {"", "5:hell,", "5:hello", "5:hello;", ":x,", "x:,", "-1:,", "+1:a,",
                               "01:a,", " 1:a,", "1 :a,", "99999999999999999999:a,"}) {
    std::string_view rest = bad;
    EXPECT_FALSE(takeNetstring(rest)) << bad;
    EXPECT_EQ(rest, bad);
  }
}
