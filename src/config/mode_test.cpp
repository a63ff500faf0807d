#include "config/mode.h"

#include <gtest/gtest.h>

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

TEST(RelayMode, ChoicesNameEveryModeInTheirOrder) {
  EXPECT_EQ(modeChoices(), "file, database or flex");
}

}  // namespace tandrel
