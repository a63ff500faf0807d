#include "config/dump.h"

#include <gtest/gtest.h>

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

TEST(ConfigDump, FieldOrderNullsAndMasks) {
  TandrelConfigNew cfg;
  cfg.Mode = "file";
  cfg.Workers = 10;
  cfg.Cloud.ProviderToken = "tok";
  cfg.Cloud.Server = "h";
  cfg.Cloud.Endpoint = "dispatch";
  cfg.Cloud.HTTPProxyURL = "http://u:pw@p:1";
  cfg.Files = TandrelConfigFileMode{"/in", "processing", false, false, false, false};
  EXPECT_EQ(
      configDump(cfg),
      R"({"Mode":"file","Workers":10,"Verbose":false,"LogFile":null,)"
      R"("Cloud":{"ProviderToken":"****","DestinationId":null,"Server":"h","Endpoint":"dispatch",)"
      R"("HTTPProxyURL":"http://u:****@p:1","IgnoreSSLErrors":null},)"
      R"("Files":{"Path":"/in","ProcessingPath":"processing","ProcessingCopy":false,)"
      R"("Keep":false,"NoScan":false,"AllowCreates":false},"Database":null,"Flex":null,"Avl":null})");

  TandrelConfigDatabaseMode db;
  db.Type = "odbc";
  db.PollingInterval = 5;
  db.OdbcUri = "DSN=x;PWD=y";
  cfg.Database = db;
  std::string dump = configDump(cfg);
  EXPECT_NE(dump.find(R"("OdbcUri":"****","Host":null,"Port":null,"User":null,"Password":null)"),
            std::string::npos)
      << dump;
  EXPECT_EQ(dump.find("PWD=y"), std::string::npos);
}
