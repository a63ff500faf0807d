#include "net/proxy_env.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tandrel {

TEST(ParseProxyUrl, AddressAndDecodedCredentials) {
  auto p = parseProxyUrl("http://proxy%40user:p%3Ass%20w@10.0.0.5:3128/");
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p.value().address.host, "10.0.0.5");
  EXPECT_EQ(p.value().address.port, 3128);
  EXPECT_EQ(p.value().user, "proxy@user");
  EXPECT_EQ(p.value().password, "p:ss w");

  auto bare = parseProxyUrl("proxy.local");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare.value().address.port, 1080);
  EXPECT_FALSE(bare.value().user);

  auto userOnly = parseProxyUrl("HTTP://u@proxy:8080");
  ASSERT_TRUE(userOnly.ok());
  EXPECT_EQ(userOnly.value().user, "u");
  EXPECT_FALSE(userOnly.value().password);
}

TEST(ParseProxyUrl, ErrorsNeverShowTheCredentials) {
  for (const char* bad : {"socks5://u:s3cret@proxy:1080", "http://u:s3cret@:3128",
                          "http://u:s3cret%zz@proxy:3128", "http://u:s3cret@proxy:99999"}) {
    auto p = parseProxyUrl(bad);
    ASSERT_FALSE(p.ok()) << bad;
    EXPECT_EQ(p.status().message().find("s3cret"), std::string::npos) << p.status().message();
  }
}

TEST(NoProxy, NamesDomainsAddressesAndRanges) {
  struct Case {
    const char* list;
    const char* host;
    bool exempt;
  } cases[] = {
      {"*", "api.varnel.com", true},
      {"", "api.varnel.com", false},
      {"varnel.com", "api.varnel.com", true},
      {".varnel.com", "api.varnel.com", true},
      {"varnel.com", "varnel.com", true},
      {"varnel.com", "notvarnel.com", false},
      {"api.varnel.com", "API.Varnel.COM", true},
      {"other.org, varnel.com", "api.varnel.com", true},
      {"other.org,,localhost", "localhost", true},
      {"localhost", "localhost.", true},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.0/8", "127.4.5.6", true},
      {"10.0.0.0/8", "127.0.0.1", false},
      {"::1", "::1", true},
      {"fd00::/8", "fd12::1", true},
      {"127.0.0.1", "localhost", false},  // names are not resolved
      {"*.varnel.com", "api.varnel.com", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(noProxyExempts(c.list, c.host), c.exempt) << c.list << " / " << c.host;
  }
}

TEST(EnvironmentProxy, LowerCaseFirstAndNoProxyHonoured) {
  struct Env {
    const char* name;
    const char* value;
  };
  auto with = [](std::initializer_list<Env> vars, auto check) {
    for (const char* n : {"https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"}) unsetenv(n);
    for (const auto& v : vars) setenv(v.name, v.value, 1);
    check();
    for (const char* n : {"https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"}) unsetenv(n);
  };
  with({}, [] {
    auto p = environmentHttpsProxy("api.varnel.com");
    ASSERT_TRUE(p.ok());
    EXPECT_FALSE(p.value());
  });
  with({{"HTTPS_PROXY", "http://upper:3128"}},
       [] { EXPECT_EQ(environmentHttpsProxy("h").value()->address.host, "upper"); });
  with({{"https_proxy", "http://lower:3128"}, {"HTTPS_PROXY", "http://upper:3128"}},
       [] { EXPECT_EQ(environmentHttpsProxy("h").value()->address.host, "lower"); });
  with({{"https_proxy", ""}, {"HTTPS_PROXY", "http://upper:3128"}},
       [] { EXPECT_EQ(environmentHttpsProxy("h").value()->address.host, "upper"); });
  with({{"HTTPS_PROXY", "http://upper:3128"}, {"NO_PROXY", "localhost"}}, [] {
    EXPECT_FALSE(environmentHttpsProxy("localhost").value());
    EXPECT_TRUE(environmentHttpsProxy("api.varnel.com").value());
  });
  with({{"https_proxy", "ftp://u:pw@p:21"}}, [] { EXPECT_FALSE(environmentHttpsProxy("h").ok()); });
}

}  // namespace tandrel
