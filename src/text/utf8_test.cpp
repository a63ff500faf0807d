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

}  // namespace tandrel
