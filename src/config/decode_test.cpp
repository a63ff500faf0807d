#include "config/decode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "config/readers.h"
#include "config/validate.h"

namespace tandrel {

namespace {

// ASSERT macros need a function returning void, so a parse failure is recorded with EXPECT_TRUE
// and the test goes on with a default node instead of reading the value of a failed result.
ConfigNode json(const char* text) {
  auto r = readJson(text);
  EXPECT_TRUE(r.ok()) << r.status().message();
  return r.ok() ? r.value() : ConfigNode();
}

// The prefix picks the base: 017 is octal, 1*8+7 = 15, as is 0o17. An underscore may also follow
// the prefix, so 0x_ff is 255. INT64_MIN has its own case because its magnitude is one above
// INT64_MAX and cannot be read as a positive int64_t and then negated.
TEST(IntegerLiteral, AcceptsTheNotationsOfIntegerLiterals) {
  struct Case {
    const char* text;
    int64_t want;
  } cases[] = {
      {"", 0},
      {"12", 12},
      {"+12", 12},
      {"-12", -12},
      {"0x1F", 31},
      {"0X1f", 31},
      {"-0x10", -16},
      {"0o17", 15},
      {"017", 15},
      {"0b101", 5},
      {"0", 0},
      {"1_000_000", 1000000},
      {"0x_ff", 255},
      {"0_7", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
  };
  for (const auto& c : cases) {
    auto r = parseIntegerLiteral(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.status().message();
    EXPECT_EQ(r.value(), c.want) << c.text;
  }
}

// Text that is no literal and a literal that does not fit give different messages. 09 is malformed
// because its leading 0 makes it octal, and surrounding blanks are not trimmed.
TEST(IntegerLiteral, RejectsMalformedAndOversizedText) {
  for (const char* text :
       {"abc", "12abc", " 12", "1.5", "0x", "09", "0b2", "1__0", "_1", "1_", "+", "--1", "12 "}) {
    auto r = parseIntegerLiteral(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_NE(r.status().message().find("as an integer"), std::string::npos)
        << r.status().message();
  }
  // One past each end of int64_t, then 2^64 in hexadecimal, which does not fit even an unsigned
  // 64-bit value.
  for (const char* text : {"9223372036854775808", "-9223372036854775809", "0x10000000000000000"}) {
    auto r = parseIntegerLiteral(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_NE(r.status().message().find("out of range"), std::string::npos) << r.status().message();
  }
}

TEST(Conversions, IntegerFieldsTakeNumbersTruthValuesAndText) {
  EXPECT_EQ(toInteger(ConfigNode::Float(1.9)).value(), 1);
  EXPECT_EQ(toInteger(ConfigNode::Float(-1.9)).value(), -1);
  EXPECT_EQ(toInteger(ConfigNode::Bool(true)).value(), 1);
  EXPECT_EQ(toInteger(ConfigNode::Bool(false)).value(), 0);
  EXPECT_EQ(toInteger(ConfigNode::Text("12")).value(), 12);
  // int64_t ends near 9.22e18, and converting a larger double or NaN to it is undefined in C++, so
  // both must come back as errors.
  EXPECT_FALSE(toInteger(ConfigNode::Float(1e19)).ok());
  EXPECT_FALSE(toInteger(ConfigNode::Float(NAN)).ok());
  EXPECT_FALSE(toInteger(ConfigNode()).ok());
  EXPECT_FALSE(toInteger(ConfigNode::Other("list")).ok());
}

TEST(Conversions, TruthFieldsTakeNumbersAndTheFixedTexts) {
  for (const char* t : {"1", "t", "T", "true", "TRUE", "True"})
    EXPECT_TRUE(toTruth(ConfigNode::Text(t)).value()) << t;
  for (const char* t : {"", "0", "f", "F", "false", "FALSE", "False"}) {
    EXPECT_FALSE(toTruth(ConfigNode::Text(t)).value()) << t;
  }
  // The text 2 is refused although a number only has to be non-zero, as -3 below shows.
  for (const char* t : {"yes", "on", "tRUE", "2"})
    EXPECT_FALSE(toTruth(ConfigNode::Text(t)).ok()) << t;
  EXPECT_TRUE(toTruth(ConfigNode::Int(-3)).value());
  EXPECT_FALSE(toTruth(ConfigNode::Int(0)).value());
  // Compared with zero without truncating first; toInteger would turn 0.5 into 0.
  EXPECT_TRUE(toTruth(ConfigNode::Float(0.5)).value());
}

TEST(Conversions, TextFieldsTakeNumbersInPlainDecimalAndTruthValuesAsDigits) {
  EXPECT_EQ(toText(ConfigNode::Int(-42)).value(), "-42");
  EXPECT_EQ(toText(ConfigNode::Float(1.5)).value(), "1.5");
  EXPECT_EQ(toText(ConfigNode::Float(1e21)).value(), "1000000000000000000000");
  EXPECT_EQ(toText(ConfigNode::Float(0.000001)).value(), "0.000001");
  EXPECT_EQ(toText(ConfigNode::Bool(true)).value(), "1");
  EXPECT_EQ(toText(ConfigNode::Bool(false)).value(), "0");
  EXPECT_FALSE(toText(ConfigNode()).ok());
}

// The port arrives as the text 0x10 and is stored as 16, so key matching and value conversion are
// exercised together.
TEST(DecodeConfig, MatchesKeysInAnyLetterCaseAndIgnoresUnknownKeys) {
  auto r = decodeConfig(json(R"({"mODE":"flex","WORKERS":3,"unknown":[1],
      "cloud":{"providertoken":"tok","ENDPOINT":"avl","Extra":{"x":1}},
      "flex":{"dexserverhost":"h","DexServerPort":"0x10"}})"));
  ASSERT_TRUE(r.ok()) << r.status().message();
  const auto& cfg = r.value();
  EXPECT_EQ(cfg.Mode, "flex");
  EXPECT_EQ(cfg.Workers, 3);
  EXPECT_EQ(cfg.Cloud.ProviderToken, "tok");
  EXPECT_EQ(cfg.Cloud.Endpoint, "avl");
  ASSERT_TRUE(cfg.Flex);
  EXPECT_EQ(cfg.Flex->DexServerHost, "h");
  EXPECT_EQ(cfg.Flex->DexServerPort, 16);
}

TEST(DecodeConfig, KeepsAbsentApartFromEmpty) {
  auto r = decodeConfig(json(R"({"Mode":"database","LogFile":"","Cloud":{"DestinationId":""},
      "Database":{"Password":null,"User":""},"Avl":{}})"));
  ASSERT_TRUE(r.ok()) << r.status().message();
  const auto& cfg = r.value();
  EXPECT_EQ(cfg.LogFile, std::optional<std::string>(""));
  EXPECT_EQ(cfg.Cloud.DestinationId, std::optional<std::string>(""));
  EXPECT_FALSE(cfg.Cloud.HTTPProxyURL);
  ASSERT_TRUE(cfg.Database);
  EXPECT_FALSE(cfg.Database->Password);  // null reads as absent
  EXPECT_EQ(cfg.Database->User, std::optional<std::string>(""));
  EXPECT_TRUE(cfg.Avl);  // an empty section is present
  EXPECT_FALSE(cfg.Files);
  EXPECT_FALSE(cfg.Flex);
}

TEST(DecodeConfig, NamesTheFieldThatCannotBeConverted) {
  struct Case {
    const char* json;
    const char* want;
  } cases[] = {
      {R"({"Workers":"twelve"})", "'Workers': cannot parse \"twelve\" as an integer"},
      {R"({"Files":{"Keep":"yes"}})", "'Files.Keep': cannot parse \"yes\" as a truth value"},
      {R"({"Cloud":{"Server":["a"]}})", "'Cloud.Server': expected text, got a list"},
      {R"({"Database":"x"})", "'Database': expected a map of keys, got text"},
      {R"({"Flex":{"DexServerPort":1e30}})",
       "'Flex.DexServerPort': 1000000000000000019884624838656 is out of range for an integer"},
  };
  for (const auto& c : cases) {
    auto r = decodeConfig(json(c.json));
    ASSERT_FALSE(r.ok()) << c.json;
    EXPECT_EQ(r.status().message(), c.want);
  }
}

// One expectation for each field of the schema, named by section and key.
#define TANDREL_EXPECT_SAME(type, name, ...) EXPECT_EQ(made.name, read.name) << where << #name;

template <class S, class F>
void expectSame(const S& made, const S& read, const std::string& where, F fields) {
  fields(made, read, where);
}

template <class S, class F>
void expectSame(const std::optional<S>& made, const std::optional<S>& read,
                const std::string& where, F fields) {
  ASSERT_EQ(made.has_value(), read.has_value()) << where;
  if (made) fields(*made, *read, where);
}

void expectSameRecord(const TandrelConfigNew& made, const TandrelConfigNew& read,
                      const std::string& file) {
  std::string where = file + ": ";
  TANDREL_ROOT_FIELDS(TANDREL_EXPECT_SAME)
#define TANDREL_EXPECT_SECTION(name, type, fields, defaultsFrom)                \
  expectSame(made.name, read.name, where + #name + ".",                         \
             [](const auto& made, const auto& read, const std::string& where) { \
               fields(TANDREL_EXPECT_SAME)                                      \
             });
  TANDREL_SECTIONS(TANDREL_EXPECT_SECTION)
#undef TANDREL_EXPECT_SECTION
}

#undef TANDREL_EXPECT_SAME

// A record made in code holds the defaults a file reads with: each default
// is its field's initial value, so no default needs writing twice.
TEST(Defaults, ARecordMadeInCodeEqualsTheSmallestValidFileInEveryKeyItLeavesOut) {
  const std::string cloud = R"("Cloud":{"ProviderToken":"tok","DestinationId":"d"})";
  struct Case {
    std::string file;
    std::function<void(TandrelConfigNew&)> keysItNames;
  } cases[] = {
      {R"({"Files":{"Path":"/in"},)" + cloud + "}",
       [](TandrelConfigNew& cfg) { cfg.Files.emplace().Path = "/in"; }},
      {R"({"Mode":"flex","Flex":{"DexServerHost":"h","DexServerPort":1,"QueryXML":"<q/>"},)" +
           cloud + "}",
       [](TandrelConfigNew& cfg) {
         cfg.Mode = "flex";
         auto& flex = cfg.Flex.emplace();
         flex.DexServerHost = "h";
         flex.DexServerPort = 1;
         flex.QueryXML = "<q/>";
       }},
  };
  for (const auto& c : cases) {
    auto read = decodeConfig(json(c.file.c_str()));
    ASSERT_TRUE(read.ok()) << read.status().message();
    Status valid = Validate(read.value());
    EXPECT_TRUE(valid.ok()) << c.file << ": " << valid.message();
    TandrelConfigNew made;
    made.Cloud.ProviderToken = "tok";
    made.Cloud.DestinationId = "d";
    c.keysItNames(made);
    expectSameRecord(made, read.value(), c.file);
  }
}

TEST(Defaults, FillOnlyWhatTheFileLacks) {
  auto r = decodeConfig(json(R"({"Workers":3,"Cloud":{"Server":"s","Endpoint":null}})"));
  ASSERT_TRUE(r.ok()) << r.status().message();
  const auto& cfg = r.value();
  EXPECT_EQ(cfg.Mode, "file");
  EXPECT_EQ(cfg.Workers, 3);
  EXPECT_EQ(cfg.Cloud.Server, "s");
  EXPECT_EQ(cfg.Cloud.Endpoint, "dispatch");
  ASSERT_TRUE(cfg.Files);
  EXPECT_EQ(cfg.Files->ProcessingPath, std::optional<std::string>("processing"));
  EXPECT_EQ(cfg.Files->ProcessingCopy, std::optional<bool>(false));
  EXPECT_FALSE(cfg.Flex);
}

TEST(Defaults, DependOnTheModeTheFileGivesComparedExactly) {
  auto flex = decodeConfig(json(R"({"mode":"flex","Flex":{"SocketTimeout":7}})")).value();
  EXPECT_FALSE(flex.Files);
  ASSERT_TRUE(flex.Flex);
  EXPECT_EQ(flex.Flex->PollingInterval, 1);
  EXPECT_EQ(flex.Flex->SocketTimeout, 7);
  EXPECT_EQ(flex.Flex->EnableComments, std::optional<bool>(false));
  EXPECT_EQ(flex.Workers, 10);
  EXPECT_EQ(flex.Cloud.Server, kProductionCloudHost);

  for (const char* mode : {R"({"Mode":"File"})", R"({"Mode":""})", R"({"Mode":"database"})"}) {
    auto cfg = decodeConfig(json(mode)).value();
    EXPECT_FALSE(cfg.Files) << mode;
    EXPECT_FALSE(cfg.Flex) << mode;
  }
}

TEST(Defaults, LeaveASectionThatIsNotAMapForDecodingToReport) {
  auto r = decodeConfig(json(R"({"Files":"in"})"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().message(), "'Files': expected a map of keys, got text");
}

}  // namespace

}  // namespace tandrel
