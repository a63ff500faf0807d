#include "text/plain_run.h"

#include <gtest/gtest.h>

#include <string>

namespace tandrel {

// Each byte that ends a run, at every place in and around a block of
// sixteen: the run ends right before it, wherever it stands.
TEST(PlainRun, EndsRightBeforeTheFirstByteThatIsNotPlain) {
  const std::string stops[] = {std::string(1, '\0'), "\x1f", "\x80", "\xff", "\"", "\\"};
  for (const auto& stop : stops) {
    for (size_t at = 0; at < 40; ++at) {
      std::string s(40, 'a');
      s.replace(at, 1, stop);
      EXPECT_EQ((plainRun<'"', '\\'>(s)), at) << "byte " << int(stop[0]) << " at " << at;
    }
  }
}

TEST(PlainRun, TakesEveryOtherPrintableByteAndTheWholeOfAPlainText) {
  std::string all;
  for (int c = 0x20; c < 0x80; ++c) {
    if (c != '"' && c != '\\') all += static_cast<char>(c);
  }
  EXPECT_EQ((plainRun<'"', '\\'>(all)), all.size());
  EXPECT_EQ((plainRun<'"', '\\'>("")), 0u);
  EXPECT_EQ((plainRun<'\x7f'>(std::string(17, 'x') + "\x7f")), 17u);
  EXPECT_EQ(plainRun<>("plain text"), 10u);
}

}  // namespace tandrel
