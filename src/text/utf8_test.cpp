#include "text/utf8.h"

#include <gtest/gtest.h>

namespace tandrel {

TEST(UpperUnicode, MapsEveryLetterByTheSimpleMapping) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"e4", "E4"},
      {"Station 4", "STATION 4"},
      {"", ""},
      {"été", "ÉTÉ"},            // Latin-1
      {"straße", "STRAßE"},      // no single upper-case letter: kept
      {"ǆemal", "ǄEMAL"},        // U+01C6 to U+01C4, not the title case
      {"łódź", "ŁÓDŹ"},          // Latin Extended-A
      {"пожарная", "ПОЖАРНАЯ"},  // Cyrillic
      {"σταθμός", "ΣΤΑΘΜΌΣ"},    // Greek, final sigma too
      {"ıi", "II"},              // dotless i
      {"ｅ４", "Ｅ４"},          // full-width forms
      {"𐐨", "𐐀"},                // outside the BMP (Deseret)
      {"消防署 7", "消防署 7"},  // no case
      {"a\xffz", "A\xffZ"},      // invalid bytes stay as they are
  };
  for (const auto& c : cases) EXPECT_EQ(upperUnicode(c.in), c.out) << c.in;
}

// Each length's first and last code point: the bytes, and that they read
// back as one valid sequence of that code point.
TEST(AppendUtf8, EncodesEachLengthToItsBoundaries) {
  struct Case {
    uint32_t cp;
    const char* bytes;
  } cases[] = {
      {0x00, "\x00"},
      {0x41, "A"},
      {0x7f, "\x7f"},
      {0x80, "\xc2\x80"},
      {0xe9, "\xc3\xa9"},
      {0x7ff, "\xdf\xbf"},
      {0x800, "\xe0\xa0\x80"},
      {0xfffd, "\xef\xbf\xbd"},
      {0xffff, "\xef\xbf\xbf"},
      {0x10000, "\xf0\x90\x80\x80"},
      {0x10ffff, "\xf4\x8f\xbf\xbf"},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    appendUtf8(out, c.cp);
    const std::string want = "x" + std::string(c.cp == 0 ? std::string(1, '\0') : c.bytes);
    EXPECT_EQ(out, want) << std::hex << c.cp;
    ASSERT_EQ(validUtf8Length(out, 1), out.size() - 1) << std::hex << c.cp;
    EXPECT_EQ(decodeUtf8(out, 1, out.size() - 1), c.cp) << std::hex << c.cp;
  }
}

}  // namespace tandrel
