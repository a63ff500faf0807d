/*
 * Holds the encodings and digests to known results, then checks the lengths and piecewise
 * appending that single short vectors would not show.
 */
#include "text/crypto.h"

#include <gtest/gtest.h>

namespace tandrel {

TEST(Base64, Rfc4648Vectors) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& c : cases) EXPECT_EQ(base64Encode(c.in), c.want) << c.in;
}

TEST(Base64, BinaryAndLongInputStayOnOneLine) {
  // The length is given because the leading NUL would otherwise end the literal.
  EXPECT_EQ(base64Encode(std::string("\0\xff\xfe?", 4)), "AP/+Pw==");
  std::string text = base64Encode(std::string(1000, 'x'));
  // 1000 bytes are 333 groups of three and one byte over: 334 * 4 = 1336 characters, the last
  // group being one x with two padding signs.
  EXPECT_EQ(text.size(), 1336u);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 4), "eA==");
}

TEST(Base64, PiecesOfWholeGroupsAppendToTheTextOfTheWhole) {
  const std::string bytes = "Serialized rows: [{\"id\":\"1\"}]";
  // The text has 29 bytes, so pieces of 3 and 9 leave a last piece of 2. Only that one may be
  // padded; 30 takes the whole at once.
  for (size_t piece : {3u, 9u, 30u}) {
    std::string out = "lead:";
    for (size_t at = 0; at < bytes.size(); at += piece) appendBase64(out, bytes.substr(at, piece));
    EXPECT_EQ(out, "lead:" + base64Encode(bytes)) << piece;
  }
}

TEST(Crc32Hex, TheStandardCheckValue) {
  EXPECT_EQ(crc32Hex("123456789"), "cbf43926");
  EXPECT_EQ(crc32Hex(""), "00000000");
}

TEST(Sha512Base64, KnownDigests) {
  EXPECT_EQ(
      sha512Base64(""),
      "z4PhNX7vuL3xVChQ1m2AB9Yg5AULVxXcg/SpIdNs6c5H0NE8XYXysP+DGNKHfuwvY7kxvUdBeoGlODJ6+SfaPg==");
  EXPECT_EQ(
      sha512Base64("abc"),
      "3a81oZNherrMQXNJriBBMRLm+k6JqX6iCp7u5ktV05ohkpkqJ0/BqDa6PCOj/uu9RU1EI2Q86A4qmslPpUyknw==");
  EXPECT_EQ(
      sha512Base64("The quick brown fox jumps over the lazy dog"),
      "B+VH2VhvanP3P7rAQ17XaVEhj7fQyNeIownXhUNru2Quk6JSqVTyORJUfR6KO17W4b/XCXghIz+gU489uFT+5g==");
}

}  // namespace tandrel
