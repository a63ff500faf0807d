#include "text/url.h"

#include <gtest/gtest.h>

#include <string>

namespace tandrel {

namespace {

TEST(MaskUrlPassword, HidesOnlyThePassword) {
  struct Case {
    const char* url;
    const char* masked;
    std::optional<std::string> password;
  } cases[] = {
      {"http://user:secret@proxy:3128", "http://user:****@proxy:3128", "secret"},
      {"http://user@proxy:3128", "http://user@proxy:3128", std::nullopt},
      {"http://proxy:3128/a@b", "http://proxy:3128/a@b", std::nullopt},
      {"user:p:w@proxy:3128", "user:****@proxy:3128", "p:w"},
      {"https://u:@h", "https://u:****@h", ""},
      {"http://u:pa@ss@h:1", "http://u:****@h:1", "pa@ss"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(maskUrlPassword(c.url), c.masked) << c.url;
    EXPECT_EQ(urlPassword(c.url), c.password) << c.url;
  }
}

TEST(ParseUrl, SplitsSchemeUserinfoHostAndPath) {
  auto u = parseUrl("http://user:pw@proxy.local:3128/a/b?q=1#frag");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "http");
  EXPECT_EQ(u->userinfo, "user:pw");
  EXPECT_EQ(u->host, "proxy.local:3128");
  EXPECT_EQ(u->path, "/a/b");

  auto relative = parseUrl("//host/x");
  ASSERT_TRUE(relative);
  EXPECT_EQ(relative->host, "host");

  auto opaque = parseUrl("mailto:someone");
  ASSERT_TRUE(opaque);
  EXPECT_EQ(opaque->host, "");
  EXPECT_EQ(opaque->path, "");
}

TEST(ParseUrl, RejectsWhatTheGenericSyntaxForbids) {
  for (const char* s :
       {"://x", ":80", "1a:b", "http://[::1", "http://h:8a/", "http://u ser@h/", "http://h/p%2",
        "http://h/p%zz", "http://h/#%g1", "http://h\x01/", "http://h{}/"}) {
    EXPECT_FALSE(parseUrl(s)) << s;
  }
}

TEST(ProxyUrlCheck, AcceptsTheUsualProxyForms) {
  for (const char* s :
       {"http://proxy.example.com:3128", "proxy.example.com:3128", "localhost:3128",
        "https://user:p4ss@proxy:8443/", "http://10.0.0.1:80", "http://[::1]:8080/x?y#z",
        "http://xn--bcher-kva.example", "http://bücher.example/", "http://host./", "example.com",
        "tcp://a_b-c.d:1"}) {
    EXPECT_TRUE(isValidUrl(s)) << s;
  }
}

TEST(ProxyUrlCheck, RejectsMalformedValues) {
  std::string tooLong = "http://example.com/" + std::string(2064, 'a');  // 2083 characters
  for (const std::string& s :
       {std::string("abc"), std::string("abcd"), std::string(".example.com"),
        std::string("http://.example.com"), std::string("http://exa mple.com"),
        std::string("http://host:123456"), std::string("http://host:port"),
        std::string("http://[::g]:80"), std::string("http://host/%zz"),
        std::string("http://host/a b"), std::string("http://user@"),
        std::string("socks5://proxy:1080"), std::string("http://exa$mple.com"),
        std::string("http://host\x7f"), tooLong}) {
    EXPECT_FALSE(isValidUrl(s)) << s;
  }
  EXPECT_TRUE(isValidUrl(tooLong.substr(0, 2082)));
}

TEST(PercentDecode, EscapesAndWhatIsNoEscape) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  } cases[] = {
      {"p%3Ass%20w", "p:ss w"}, {"%e2%82%AC", "\xe2\x82\xac"}, {"a+b", "a+b"},        {"", ""},
      {"%4", std::nullopt},     {"%zz", std::nullopt},         {"50%", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(percentDecode(c.in), c.out) << c.in;
}

}  // namespace

}  // namespace tandrel
