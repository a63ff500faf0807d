/*
 * Checks the splitter on its own and then the stricter rules for a server to connect to. The first
 * test runs a table of accepted texts and a list of refused ones; the second shows that some texts
 * the splitter accepts, such as ":443" and "fe80::1", are refused as servers.
 */
#include "net/host_port.h"

#include <gtest/gtest.h>

namespace tandrel {

TEST(SplitHostPort, HostsPortsAndBrackets) {
  struct Case {
    const char* in;
    const char* host;
    std::optional<uint16_t> port;
  } cases[] = {
      {"api.varnel.com", "api.varnel.com", std::nullopt},
      {"localhost:18443", "localhost", 18443},
      {"[::1]:8443", "::1", 8443},
      {"[::1]", "::1", std::nullopt},
      {"fe80::1", "fe80::1", std::nullopt},  // more than one colon: no port
      {"db\\SQLEXPRESS:1533", "db\\SQLEXPRESS", 1533},
      {"127.0.0.1:01", "127.0.0.1", 1},
      {"db:0", "db", 0},  // the client's default
      {":1433", "", 1433},
      {"", "", std::nullopt},
  };
  for (const auto& c : cases) {
    auto hp = splitHostPort(c.in);
    ASSERT_TRUE(hp.ok()) << c.in << ": " << hp.status().message();
    EXPECT_EQ(hp.value().host, c.host) << c.in;
    EXPECT_EQ(hp.value().port, c.port) << c.in;
  }
  // In turn: an empty port, one past the range, trailing text, a sign, an unclosed bracket, and
  // text after the bracket that is no port.
  for (const char* bad : {"host:", "host:65536", "host:44x", "host:-1", "[::1", "[::1]x"}) {
    EXPECT_FALSE(splitHostPort(bad).ok()) << bad;
  }
  EXPECT_EQ(splitHostPort("db:70000").status().message(), "invalid port \"70000\"");
}

TEST(ServerAddress, NeedsAHostAndAPortToConnectTo) {
  auto a = serverAddress("localhost:18443", 443);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a.value().host, "localhost");
  EXPECT_EQ(a.value().port, 18443);
  auto v6 = serverAddress("[::1]", 443);
  ASSERT_TRUE(v6.ok());
  EXPECT_EQ(v6.value().host, "::1");
  EXPECT_EQ(v6.value().port, 443);

  // "host:s3cret" stands for a password typed where the port belongs: the splitter's error would
  // quote it, so the message is searched for it.
  for (const char* bad : {"", ":443", "host:0", "fe80::1", "[::1", "host:s3cret"}) {
    auto s = serverAddress(bad, 443);
    ASSERT_FALSE(s.ok()) << bad;
    EXPECT_EQ(s.status().message().find("s3cret"), std::string::npos) << s.status().message();
  }
}

}  // namespace tandrel
