#include "config/mode.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tandrel {

TEST(RelayMode, NamesMatchExactly) {
  for (RelayMode m : {RelayMode::File, RelayMode::Database, RelayMode::Flex}) {
    EXPECT_EQ(relayMode(modeName(m)), m) << modeName(m);
  }
  EXPECT_EQ(relayMode("file"), RelayMode::File);
  EXPECT_EQ(relayMode("database"), RelayMode::Database);
  EXPECT_EQ(relayMode("flex"), RelayMode::Flex);
  for (const char* other : {"", "File", "FILE", "db", " file", "file "}) {
    EXPECT_FALSE(relayMode(other)) << '"' << other << '"';
  }
}

// Each a mode, in the registry's order, the last after "or"; the exact text
// for today's modes is pinned by the end-to-end test of [ERROR: 06].
TEST(RelayMode, ChoicesNameTheModesTheLastAfterOr) {
  const std::string choices = modeChoices();
  EXPECT_TRUE(choices.starts_with("file, database")) << choices;
  const size_t orAt = choices.rfind(" or ");
  ASSERT_NE(orAt, std::string::npos) << choices;
  EXPECT_TRUE(relayMode(choices.substr(orAt + 4))) << choices;
  std::string_view before(choices.data(), orAt);
  for (size_t comma; (comma = before.find(", ")) != std::string_view::npos;) {
    EXPECT_TRUE(relayMode(before.substr(0, comma))) << choices;
    before.remove_prefix(comma + 2);
  }
  EXPECT_TRUE(relayMode(before)) << choices;
}

}  // namespace tandrel
