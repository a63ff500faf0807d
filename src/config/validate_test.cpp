#include "config/validate.h"

#include <gtest/gtest.h>

#include <string>

#include "config/decode.h"
#include "config/readers.h"

namespace tandrel {

namespace {

// The record a configuration file with this JSON text loads as.
TandrelConfigNew load(const std::string& text) {
  auto tree = readJson(text);
  EXPECT_TRUE(tree.ok()) << tree.status().message();
  auto cfg = decodeConfig(tree.ok() ? tree.value() : ConfigNode());
  EXPECT_TRUE(cfg.ok()) << cfg.status().message();
  return cfg.ok() ? cfg.value() : TandrelConfigNew();
}

std::string validation(const std::string& text) { return Validate(load(text)).message(); }

// A Cloud section that passes by itself, so that a case which appends it reports only the faults
// of its other sections.
const std::string kCloud = R"("Cloud":{"ProviderToken":"tok","DestinationId":"d"})";

TEST(Validate, TheSmallestFileModeFileIsValid) {
  Status s = Validate(load(R"({"Mode":"file","Files":{"Path":"/in"},)" + kCloud + "}"));
  EXPECT_TRUE(s.ok()) << s.message();
}

TEST(Validate, NestsSectionTextsAndSortsByName) {
  // Workers comes first in the JSON but last in the text. Endpoint "calls" is no valid value and
  // also differs from "dispatch", so the missing DestinationId is not reported.
  EXPECT_EQ(
      validation(R"({"Mode":"file","Workers":0,"Cloud":{"Endpoint":"calls"}})"),
      "Cloud: (Endpoint: must be a valid value; ProviderToken: cannot be blank.); Workers: cannot be blank.");
  // The type is not odbc, so the server fields are required and the missing OdbcUri is fine.
  // QueryMode is absent too, which is why no query field appears in the text.
  EXPECT_EQ(
      validation(R"({"Mode":"database","Database":{"Type":"mysql"},)" + kCloud + "}"),
      "Database: (DatabaseName: cannot be blank; Host: cannot be blank; Password: cannot be blank; "
      "PollingInterval: cannot be blank; Port: cannot be blank; User: cannot be blank.).");
}

// The cases pair a blank value with a wrong one: Server "" stops at "cannot be blank", while
// "elsewhere" gets as far as "must be a valid value". An empty text written in the file is not
// replaced by a default, as ProcessingPath "" shows. Cloud without an Endpoint still asks for
// DestinationId, because the default Endpoint is "dispatch".
TEST(Validate, ReportsTheFirstFailingRuleOfEachField) {
  struct Case {
    std::string json;
    std::string want;
  } cases[] = {
      {R"({"Files":{"ProcessingPath":""},)" + kCloud + "}",
       "Files: (ProcessingPath: cannot be blank.)."},
      {R"({"Mode":"File",)" + kCloud + "}", "Mode: must be a valid value."},
      {R"({"Cloud":{"ProviderToken":"t","DestinationId":"d","Server":"elsewhere"}})",
       "Cloud: (Server: must be a valid value.)."},
      {R"({"Cloud":{"ProviderToken":"t","DestinationId":"d","Server":""}})",
       "Cloud: (Server: cannot be blank.)."},
      {R"({"Cloud":{"ProviderToken":"t","DestinationId":"d","Endpoint":""}})",
       "Cloud: (Endpoint: cannot be blank.)."},
      {R"({"Cloud":{"ProviderToken":"t"}})", "Cloud: (DestinationId: cannot be blank.)."},
      {R"({"Cloud":{"ProviderToken":"t","DestinationId":""}})",
       "Cloud: (DestinationId: cannot be blank.)."},
      {R"({"Cloud":{"ProviderToken":"t","DestinationId":"d","HTTPProxyURL":"not a url"}})",
       "Cloud: (HTTPProxyURL: must be a valid URL.)."},
      // A Files section left in a database-mode file gets no defaults.
      {R"({"Mode":"database","Files":{"Path":"/in"},"Database":{"Type":"odbc","PollingInterval":5,"OdbcUri":"DSN=x"},)" +
           kCloud + "}",
       "Files: (ProcessingCopy: is required; ProcessingPath: cannot be blank.)."},
      {R"({"Mode":"database","Database":{"Type":"odbc","PollingInterval":5,"OdbcUri":"DSN=x","Host":"h"},)" +
           kCloud + "}",
       "Database: (Host: must be blank.)."},
      {R"({"Mode":"database","Database":{"Type":"odbc","PollingInterval":5,"OdbcUri":"DSN=x","Port":0},)" +
           kCloud + "}",
       "Database: (Port: must be blank.)."},
      {R"({"Mode":"database","Database":{"Type":"odbc","PollingInterval":5},)" + kCloud + "}",
       "Database: (OdbcUri: cannot be blank.)."},
      {R"({"Mode":"database","Database":{"Type":"MSSQL","PollingInterval":5,"Host":"h","Port":1,"User":"u","Password":"p","DatabaseName":"n"},)" +
           kCloud + "}",
       "Database: (Type: must be a valid value.)."},
      {R"({"Mode":"database","Database":{"Type":"odbc","PollingInterval":5,"OdbcUri":"DSN=x","Table":"t"},)" +
           kCloud + "}",
       "Database: (Table: must be blank.)."},
      {R"({"Mode":"database","Database":{"Type":"odbc","PollingInterval":5,"OdbcUri":"DSN=x","QueryMode":"simple","Query":"q"},)" +
           kCloud + "}",
       "Database: (DateCol: cannot be blank; Query: must be blank; Table: cannot be blank.)."},
      {R"({"Mode":"database","Database":{"Type":"odbc","PollingInterval":5,"OdbcUri":"DSN=x","QueryMode":"file","QueryDirectory":""},)" +
           kCloud + "}",
       "Database: (QueryDirectory: cannot be blank.)."},
      {R"({"Mode":"flex","Flex":{"DexServerHost":"h","DexServerPort":1},)" + kCloud + "}",
       "Flex: (QueryDirectory: cannot be blank; QueryXML: cannot be blank.)."},
      {R"({"Mode":"flex","Flex":{"DexServerHost":"","DexServerPort":0,"QueryDirectory":""},)" +
           kCloud + "}",
       "Flex: (DexServerHost: cannot be blank; DexServerPort: cannot be blank; QueryDirectory: cannot be blank.)."},
      {R"({"Avl":{"IdField":"i","LatitudeField":"","LongitudeField":"o","CoordinateFormat":"dms"},)" +
           kCloud + "}",
       "Avl: (CoordinateFormat: must be a valid value; LatitudeField: cannot be blank.)."},
  };
  // The texts are compared whole, so a case also fails when an extra field is reported; the JSON
  // is printed to tell the cases apart.
  for (const auto& c : cases) EXPECT_EQ(validation(c.json), c.want) << c.json;
}

// Each input sits just inside a rule. Workers -1 is not blank, since only zero counts as such; an
// empty Mode, HTTPProxyURL or CoordinateFormat passes because the value rules let empty text
// through; Endpoint "avl" lifts the need for a DestinationId; and QueryXML alone satisfies Flex
// without a QueryDirectory.
TEST(Validate, PassesWhatOnlyLooksIncomplete) {
  for (
      const std::string& json : std::initializer_list<std::string>{
          R"({"Mode":"",)" + kCloud + "}",
          R"({"Workers":-1,)" + kCloud + "}",
          R"({"Files":{},)" + kCloud + "}",  // Path, Keep and friends cannot fail
          std::string(R"({"Cloud":{"ProviderToken":"t","Endpoint":"avl"}})"),
          R"({"Cloud":{"ProviderToken":"t","DestinationId":"d","Server":")" +
              std::string(kDevelopmentCloudHost) + R"(","HTTPProxyURL":""}})",
          R"({"Mode":"flex","Flex":{"DexServerHost":"h","DexServerPort":1,"QueryXML":"<q/>"},)" +
              kCloud + "}",
          R"({"Avl":{"IdField":"i","LatitudeField":"a","LongitudeField":"o","CoordinateFormat":""},)" +
              kCloud + "}",
      }) {
    Status s = Validate(load(json));
    EXPECT_TRUE(s.ok()) << json << ": " << s.message();
  }
}

}  // namespace

}  // namespace tandrel
