#include "platform/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using tlog::Level;

TEST(LogPlainForm, QuotesOnlyWhatNeedsIt) {
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(tlog::formatPlain(Level::Info, "starting", 1714571100),
            "time=\"2024-05-01T13:45:00Z\" level=info msg=starting\n");
  EXPECT_EQ(tlog::formatPlain(Level::Warning, "a b", 1714571100),
            "time=\"2024-05-01T13:45:00Z\" level=warning msg=\"a b\"\n");
  EXPECT_EQ(tlog::formatPlain(Level::Error, "x-y.z_/@^+9", 0),
            "time=\"1970-01-01T00:00:00Z\" level=error msg=x-y.z_/@^+9\n");
  EXPECT_EQ(tlog::formatPlain(Level::Debug, "say \"hi\"\\\n", 0),
            "time=\"1970-01-01T00:00:00Z\" level=debug msg=\"say \\\"hi\\\"\\\\\\n\"\n");
  EXPECT_EQ(tlog::formatPlain(Level::Fatal, "", 0), "time=\"1970-01-01T00:00:00Z\" level=fatal\n");
}

TEST(LogTerminalForm, ColoursPadsAndCounts) {
  EXPECT_EQ(tlog::formatTerminal(Level::Info, "hello", 3),
            "\x1b[36mINFO\x1b[0m[0003] hello" + std::string(39, ' ') + " \n");
  EXPECT_EQ(tlog::formatTerminal(Level::Warning, "w\n", 12345),
            "\x1b[33mWARN\x1b[0m[12345] w" + std::string(43, ' ') + " \n");
  std::string longMsg(50, 'x');
  EXPECT_EQ(tlog::formatTerminal(Level::Error, longMsg, 0),
            "\x1b[31mERRO\x1b[0m[0000] " + longMsg + " \n");
  EXPECT_EQ(tlog::formatTerminal(Level::Panic, "", 0).substr(0, 14), "\x1b[31mPANI\x1b[0m[");
  EXPECT_EQ(tlog::formatTerminal(Level::Debug, "\xc2\xb5", 0),
            "\x1b[37mDEBU\x1b[0m[0000] \xc2\xb5" + std::string(43, ' ') + " \n");
}

TEST(Logger, LevelsSinkAndSecrets) {
  std::string got;
  tlog::setSink([&](std::string_view line) {
    got += line;
    return Status();
  });
  tlog::setLevel(Level::Info);
  tlog::debug("hidden {}", 1);
  tlog::info("token abcdef123 in https://h/x?providerToken=abcdef123");
  EXPECT_EQ(got.find("hidden"), std::string::npos);
  tlog::addSecret("abcdef123");
  got.clear();
  tlog::info("token abcdef123 in https://h/x?providerToken=abcdef123");
  EXPECT_NE(got.find("token **** in https://h/x?providerToken=****"), std::string::npos) << got;
  tlog::setLevel(Level::Debug);
  tlog::debug("shown {}", 2);
  EXPECT_NE(got.find("shown 2"), std::string::npos);
  tlog::setLevel(Level::Info);
  tlog::setSink(nullptr);
}
