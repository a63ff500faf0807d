#include "config/dump.h"

#include <gtest/gtest.h>

namespace tandrel {

TEST(ConfigDump, FieldOrderNullsAndMasks) {
  TandrelConfigNew cfg;
  cfg.Cloud.ProviderToken = "tok";
  cfg.Cloud.Server = "h";
  cfg.Cloud.HTTPProxyURL = "http://u:pw@p:1";
  cfg.Files.emplace().Path = "/in";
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

}  // namespace tandrel
