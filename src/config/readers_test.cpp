/*
 * Checks the JSON, TOML, YAML and dotenv readers from text to tree: the kind a scalar gets, how
 * keys and sections are found, what a syntax error says, and where the limits on nesting and alias
 * expansion cut in. Results are inspected through a lookup that always gives a node. The nesting
 * tests build documents from a table of shapes and a level count, so every reader is tried at the
 * limit, one level past it and far beyond it. The last test plants a marker in each input and
 * requires that no message repeats it.
 */
#include "config/readers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "config/dotenv.h"

namespace tandrel {

namespace {

using Kind = ConfigNode::Kind;

const ConfigNode& at(const ConfigNode& map, const char* key) {
  // Static, so the reference returned for an absent key stays valid after the call and lookups can
  // be nested without a null check.
  static const ConfigNode missing = ConfigNode::Other("missing");
  const ConfigNode* n = map.find(key);
  return n ? *n : missing;
}

TEST(YamlReader, TypesScalarsByTheCoreSchema) {
  auto r = readYaml(R"(
plainTrue: true
upperFalse: FALSE
yes: yes
off: off
quotedTrue: "true"
quotedNumber: '12'
strTag: !!str 12
decimal: 012
negative: -7
octal: 0o17
hex: 0x1f
float: 1.5
exponent: 1e3
inf: -.inf
big: 99999999999999999999
text: hello world
empty: ''
nullValue: ~
bare:
list: [1, 2]
)");
  ASSERT_TRUE(r.ok()) << r.status().message();
  const ConfigNode& m = r.value();
  EXPECT_EQ(at(m, "plainTrue").kind, Kind::Bool);
  EXPECT_TRUE(at(m, "plainTrue").boolean);
  EXPECT_EQ(at(m, "upperFalse").kind, Kind::Bool);
  EXPECT_FALSE(at(m, "upperFalse").boolean);
  // YAML 1.1 words stay text, quoted or not.
  EXPECT_EQ(at(m, "yes").kind, Kind::Text);
  EXPECT_EQ(at(m, "yes").text, "yes");
  EXPECT_EQ(at(m, "off").text, "off");
  // Quotes or !!str fix the kind as text before the characters are looked at, so "true" and '12'
  // are not converted.
  EXPECT_EQ(at(m, "quotedTrue").kind, Kind::Text);
  EXPECT_EQ(at(m, "quotedNumber").kind, Kind::Text);
  EXPECT_EQ(at(m, "strTag").kind, Kind::Text);
  // A leading zero does not mean octal: 012 is read in base 10 as 12, while 0o17 is 8 + 7 = 15 and
  // 0x1f is 16 + 15 = 31.
  EXPECT_EQ(at(m, "decimal").integer, 12);
  EXPECT_EQ(at(m, "negative").integer, -7);
  EXPECT_EQ(at(m, "octal").integer, 15);
  EXPECT_EQ(at(m, "hex").integer, 31);
  EXPECT_EQ(at(m, "float").kind, Kind::Float);
  EXPECT_DOUBLE_EQ(at(m, "float").number, 1.5);
  EXPECT_DOUBLE_EQ(at(m, "exponent").number, 1000);
  EXPECT_TRUE(std::isinf(at(m, "inf").number) && at(m, "inf").number < 0);
  // Twenty nines do not fit in 64 bits, so integerOrText keeps the digits as written instead of
  // rounding them to a float.
  EXPECT_EQ(at(m, "big").kind, Kind::Text);
  EXPECT_EQ(at(m, "big").text, "99999999999999999999");
  EXPECT_EQ(at(m, "text").text, "hello world");
  // A quoted empty string is a value; ~ and a bare key are null, and fromYaml leaves null entries
  // out of the map, so find returns nothing.
  EXPECT_EQ(at(m, "empty").kind, Kind::Text);
  EXPECT_FALSE(m.find("nullValue"));
  EXPECT_FALSE(m.find("bare"));
  EXPECT_EQ(at(m, "list").kind, Kind::Other);
}

TEST(YamlReader, TellsNumbersFromTextLikeTheCoreSchema) {
  // The Text cases each miss one thing a number needs: a digit after 0x or after the exponent's e,
  // a digit in the mantissa (".", ".e1"), a lower-case o in the octal prefix, or an end right
  // after the number ("1.2.3", "1_000").
  struct Case {
    const char* scalar;
    Kind kind;
  } cases[] = {
      {".5", Kind::Float},    {"1.", Kind::Float},   {"+1.5e-3", Kind::Float},
      {"2E+10", Kind::Float}, {".nan", Kind::Float}, {"+.INF", Kind::Float},
      {"+12", Kind::Int},     {"0x", Kind::Text},    {"1e", Kind::Text},
      {".", Kind::Text},      {"1.2.3", Kind::Text}, {"0b101", Kind::Text},
      {"1_000", Kind::Text},  {"-x", Kind::Text},    {"0O17", Kind::Text},
      {".e1", Kind::Text},
  };
  for (const auto& c : cases) {
    auto r = readYaml(std::string("v: ") + c.scalar + "\n");
    ASSERT_TRUE(r.ok()) << c.scalar << ": " << r.status().message();
    EXPECT_EQ(at(r.value(), "v").kind, c.kind) << c.scalar;
  }
  // std::from_chars accepts no leading plus, so yamlFloat has to drop it; otherwise the value
  // would stay 0. The tree is a temporary here, and the reference from at is good only within this
  // expression.
  EXPECT_DOUBLE_EQ(at(readYaml("v: +1.5e-3").value(), "v").number, 0.0015);
}

TEST(YamlReader, EmptyFileIsAnEmptyMapAndOtherTopLevelsFail) {
  auto empty = readYaml("# nothing here\n");
  ASSERT_TRUE(empty.ok());
  // A document holding only a comment has a null root, which readYaml turns into an empty map
  // rather than an error.
  EXPECT_TRUE(empty.value().entries.empty());
  EXPECT_FALSE(readYaml("- a\n- b\n").ok());
  auto bad = readYaml("a: [1\n");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.status().message().rfind("line 2, column ", 0), 0u) << bad.status().message();
}

TEST(JsonReader, KeepsLargeIntegersAsTextAndReportsPositions) {
  auto r =
      readJson(R"({"big": 18446744073709551615, "n": 9223372036854775807, "f": 2.0, "z": null})");
  ASSERT_TRUE(r.ok());
  // This is 2^64 - 1, above the int64_t maximum, so it becomes text; the next value is exactly
  // that maximum and still an integer.
  EXPECT_EQ(at(r.value(), "big").text, "18446744073709551615");
  EXPECT_EQ(at(r.value(), "n").integer, INT64_MAX);
  EXPECT_EQ(at(r.value(), "f").kind, Kind::Float);
  EXPECT_FALSE(r.value().find("z"));

  auto bad = readJson("{\n  \"Mode\": file\n}");
  ASSERT_FALSE(bad.ok());
  // rfind with position 0 is a test of the beginning: the library's bracketed identifier must be
  // gone and the position kept.
  EXPECT_EQ(bad.status().message().rfind("parse error at line 2", 0), 0u) << bad.status().message();
  EXPECT_FALSE(readJson("[1]").ok());
  EXPECT_FALSE(readJson("").ok());
}

TEST(JsonReader, LaterKeyInOtherLetterCaseReplacesEarlier) {
  auto r = readJson(R"({"Mode":"file","mode":"flex"})");
  ASSERT_TRUE(r.ok());
  // To the JSON library these are two different keys. They become one when ConfigNode::set stores
  // them, so the later value wins and any letter case finds it.
  EXPECT_EQ(r.value().entries.size(), 1u);
  EXPECT_EQ(at(r.value(), "MODE").text, "flex");
}

TEST(TomlReader, ReadsTablesAndMarksDatesAsUnusable) {
  auto r = readToml(R"(
Mode = "file"
Workers = 3
[Cloud]
ProviderToken = "t"
IgnoreSSLErrors = true
[Files]
When = 1979-05-27
)");
  ASSERT_TRUE(r.ok()) << r.status().message();
  const ConfigNode& m = r.value();
  EXPECT_EQ(at(m, "workers").integer, 3);
  EXPECT_EQ(at(at(m, "cloud"), "providertoken").text, "t");
  EXPECT_TRUE(at(at(m, "cloud"), "IgnoreSSLErrors").boolean);
  // A date does not make the file fail: the key stays in the tree with a kind that holds no usable
  // value.
  EXPECT_EQ(at(at(m, "files"), "when").kind, Kind::Other);

  auto bad = readToml("Mode = \"file\"\nWorkers = \n");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.status().message().rfind("line 2, column ", 0), 0u) << bad.status().message();
}

TEST(DotenvReader, ReadsPointedKeysIntoSections) {
  auto r = readDotenv(
      "# a comment\n"
      "\n"
      "Mode=file\r\n"
      "export Workers = 12\n"
      "Cloud.ProviderToken=abc#def\n"
      "Cloud.DestinationId=dest # the site\n"
      "Files.Path=\"/data/in # not a comment\"\n"
      "Files.ProcessingPath='it''s'\n");
  ASSERT_FALSE(r.ok());  // text after a single-quoted value
  EXPECT_EQ(r.status().message(), "line 8: unexpected text after the quoted value");

  // Covers the value rules: the \r is dropped, a # starts a comment after a space but not inside a
  // word or quotes, and \n becomes a newline in double quotes only.
  r = readDotenv(
      "Mode=file\r\n"
      "export Workers = 12\n"
      "Cloud.ProviderToken=abc#def\n"
      "Cloud.DestinationId=dest # the site\n"
      "Files.Path=\"/data/in # not a comment\\n\"\n"
      "Files.ProcessingPath='a \\n b'\n"
      "Files.Keep=\n");
  ASSERT_TRUE(r.ok()) << r.status().message();
  const ConfigNode& m = r.value();
  EXPECT_EQ(at(m, "mode").text, "file");
  // Dotenv values carry no type, so 12 arrives as text, unlike in the other formats.
  EXPECT_EQ(at(m, "workers").kind, Kind::Text);
  EXPECT_EQ(at(m, "workers").text, "12");
  EXPECT_EQ(at(at(m, "cloud"), "providertoken").text, "abc#def");
  EXPECT_EQ(at(at(m, "cloud"), "destinationid").text, "dest");
  EXPECT_EQ(at(at(m, "files"), "path").text, "/data/in # not a comment\n");
  EXPECT_EQ(at(at(m, "files"), "processingpath").text, "a \\n b");
  // An empty value is kept as empty text, not dropped as a YAML null is.
  EXPECT_EQ(at(at(m, "files"), "keep").kind, Kind::Text);
  EXPECT_EQ(at(at(m, "files"), "keep").text, "");
}

TEST(DotenvReader, RejectsMalformedLinesWithTheirNumber) {
  // One message serves an empty key, an empty part between two points and a key with a space in
  // it.
  const char* kBadKey =
      "line 1: invalid key (expected letters, digits, \"_\" and \"-\", in parts joined by "
      "\".\")";
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"Mode=file\nWorkers\n", "line 2: expected KEY=value"},
      {"=x\n", kBadKey},
      {"Cloud..Server=x\n", kBadKey},
      {"bad key=x\n", kBadKey},
      {"A=\"open\n", "line 1: unterminated quoted value"},
      {"A='open\n", "line 1: unterminated quoted value"},
  };
  for (const auto& c : cases) {
    auto r = readDotenv(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.status().message(), c.want);
  }
}

// --- limits ---------------------------------------------------------------------

std::string repeat(const std::string& s, int n) {
  // A count of zero or less gives an empty string.
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Documents whose deepest container is at `levels` (the top-level map is 1).
struct Nesting {
  const char* name;
  // Builds a document of exactly `levels` levels and returns what its reader makes of it.
  std::function<Result<ConfigNode>(int levels)> read;
};

// Each shape subtracts the levels it has before the repeated part. A TOML header [a] is already
// level 2, so n - 2 more parts reach n; [[a]] is level 3, so n - 3 do; a dotted key starts from
// level 1 and needs n - 1 points.
const Nesting kNestings[] = {
    {"json objects",
     [](int n) { return readJson(repeat("{\"a\":", n - 1) + "{}" + repeat("}", n - 1)); }},
    {"json lists",
     [](int n) { return readJson("{\"a\":" + repeat("[", n - 1) + repeat("]", n - 1) + "}"); }},
    {"toml header", [](int n) { return readToml("[a" + repeat(".a", n - 2) + "]\nx = 1\n"); }},
    {"toml list of tables",
     [](int n) { return readToml("[[a" + repeat(".a", n - 3) + "]]\nx = 1\n"); }},
    {"toml dotted key", [](int n) { return readToml("a" + repeat(".a", n - 1) + " = 1\n"); }},
    {"toml inline tables",
     [](int n) { return readToml("x = " + repeat("{a = ", n - 1) + "1" + repeat("}", n - 1)); }},
    {"toml header, dotted key and inline lists",
     [](int n) {
       // The header has two parts, since the point in "b.c" is quoted, which makes level 3; d.e
       // adds one and n - 4 lists reach n. Counting the quoted point would refuse this document at
       // the limit.
       return readToml("[a.\"b.c\"]\nd.e = " + repeat("[", n - 4) + repeat("]", n - 4) + "\n");
     }},
    {"yaml block maps",
     [](int n) {
       // Each line is indented two spaces more than the one before, so the n - 1 "a" maps and the
       // map holding b make n levels. The scalar 1 adds none.
       std::string s;
       for (int i = 0; i < n - 1; ++i) s += std::string(2 * i, ' ') + "a:\n";
       return readYaml(s + std::string(2 * (n - 1), ' ') + "b: 1\n");
     }},
    {"yaml flow lists",
     [](int n) { return readYaml("a: " + repeat("[", n - 1) + repeat("]", n - 1)); }},
    {"dotenv", [](int n) { return readDotenv("a" + repeat(".a", n - 1) + "=1\n"); }},
};

TEST(ConfigLimits, NestingUpToTheLimitLoadsAndOneLevelMoreIsRefused) {
  for (const auto& c : kNestings) {
    auto atLimit = c.read(kMaxConfigDepth);
    EXPECT_TRUE(atLimit.ok()) << c.name << ": " << atLimit.status().message();
    auto over = c.read(kMaxConfigDepth + 1);
    ASSERT_FALSE(over.ok()) << c.name;
    // The text is spelled out, not taken from kTooDeep, so its wording is pinned. Its 64 is not
    // derived from kMaxConfigDepth: the two have to be changed together.
    EXPECT_NE(over.status().message().find("nested deeper than the limit of 64 levels"),
              std::string::npos)
        << c.name << ": " << over.status().message();
  }
}

TEST(ConfigLimits, NestingFarBeyondTheLimitIsRefusedNotACrash) {
  for (const auto& c : kNestings) {
    // At 200,000 levels the indentation alone would come to about 40 billion spaces.
    if (std::string(c.name) == "yaml block maps") continue;  // its text grows with depth squared
    // Trees are built and freed recursively, so a document this deep could exhaust the stack if a
    // reader did not stop before building its own tree.
    auto r = c.read(200000);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_NE(r.status().message().find("nested deeper"), std::string::npos)
        << c.name << ": " << r.status().message();
  }
}

TEST(ConfigLimits, TomlPointsInStringsCommentsAndValuesAreNotLevels) {
  // A hundred points exceed the limit of 64, so a scan that takes them for key separators refuses
  // the document.
  std::string many = repeat(".", 100);
  // The multi-line strings put points, and a "[" that looks like a table header, at the start of a
  // line. The fourth quote ending w belongs to its value, and the escaped quote in v must not end
  // that string early.
  auto r = readToml("# " + many + "\n[\"" + many + "\"]\n'" + many + "' = \"" + many +
                    "\"\nx = 1.5\ny = '''\n" + many + "\n'''\nz = [{a.b = 1.5}, {c = 2.5}]\n" +
                    "w = \"\"\"\n[" + many + "]\"\"\"\"\nv = \"\\\"" + many + "\"\n");
  ASSERT_TRUE(r.ok()) << r.status().message();
  EXPECT_EQ(at(at(r.value(), many.c_str()), many.c_str()).text, many);
}

// A map of ten scalars under an anchor, and `aliases` keys that repeat it:
// 1 + 22 * (aliases + 1) nodes once expanded.
std::string aliasedYaml(int aliases) {
  // Every entry costs 22 nodes: its own key, the map, and the ten keys and ten values in it. The
  // remaining 1 is the top-level map.
  std::string s = "base: &b {";
  for (int i = 0; i < 10; ++i) s += (i ? ", k" : "k") + std::to_string(i) + ": 0";
  s += "}\n";
  for (int i = 0; i < aliases; ++i) s += "c" + std::to_string(i) + ": *b\n";
  return s;
}

TEST(ConfigLimits, YamlAliasesMayExpandToTheNodeLimitButNoFurther) {
  auto under = readYaml(aliasedYaml(453));  // 9,989 nodes
  ASSERT_TRUE(under.ok()) << under.status().message();
  // Aliases are numbered from 0, so c452 is the last of the 453 and shows that the copy was made
  // to the end.
  EXPECT_EQ(at(at(under.value(), "c452"), "k9").integer, 0);
  auto over = readYaml(aliasedYaml(454));  // 10,011 nodes
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.status().message(), "aliases expand to more than the limit of 10000 nodes");
}

TEST(ConfigLimits, AYamlAliasBombAndASelfReferenceAreRefused) {
  // Nine levels of ten aliases each: a billion nodes from a few hundred bytes.
  std::string bomb = "l0: &l0 {a: x}\n";
  // Each level names the one before ten times, so l9 stands for 10^9 copies of l0. The nesting is
  // only 11 levels, so it is the node limit that refuses it, and counting stops as soon as that is
  // passed.
  for (int level = 1; level < 10; ++level) {
    std::string prev = "*l" + std::to_string(level - 1);
    bomb += "l" + std::to_string(level) + ": &l" + std::to_string(level) + " {";
    for (int i = 0; i < 10; ++i) bomb += (i ? ", k" : "k") + std::to_string(i) + ": " + prev;
    bomb += "}\n";
  }
  ASSERT_LT(bomb.size(), 1000u);
  auto r = readYaml(bomb);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().message(), "aliases expand to more than the limit of 10000 nodes");

  // Every turn of the loop adds one level but only two nodes, the key b and its map, so the depth
  // limit is met after about 130 nodes, long before the node limit.
  auto self = readYaml("a: &a {b: *a}\n");
  ASSERT_FALSE(self.ok());
  EXPECT_NE(self.status().message().find("nested deeper"), std::string::npos);
}

// A configuration holds the provider token and passwords, and a syntax error
// is printed on standard output, which the journal keeps: the message gives
// the position and what was expected, never the text the parser read.
// The parser names a number too large for a double as it was written,
// and a token may be all digits.
TEST(ConfigReaders, ANumberTooLargeIsRefusedWithoutItsDigits) {
  auto r = readJson(R"({"Cloud": {"ProviderToken": 4242424242424242424242e999999}})");
  ASSERT_FALSE(r.ok());
  // Comparing the whole message shows that nothing follows these two words, neither the number nor
  // a part of it.
  EXPECT_EQ(r.status().message(), "number overflow");
}

TEST(ConfigReaders, ASyntaxErrorNamesItsPositionNeverTheTextRead) {
  using Reader = Result<ConfigNode> (*)(std::string_view);
  // Two JSON cases end in "expected '}'", which jsonMessage keeps only because it is a name from
  // the parser's own list. In TOML, 'x' stays as a single character and 'true' because it follows
  // "expected "; the longer fragment is replaced.
  struct Case {
    Reader read;
    const char* text;
    // Null where the wording is not pinned; the two general checks in the loop still apply.
    const char* want;  // the message, when it is fixed here
  } cases[] = {
      {readJson, R"({"Cloud": {"ProviderToken": "tok-SECRET-42" x}})",
       "parse error at line 1, column 45: syntax error while parsing object - invalid literal; "
       "expected '}'"},
      {readJson, "{\"Cloud\": {\"ProviderToken\": \"tok-SECRET-42\n\"}}",
       "parse error at line 2, column 0: syntax error while parsing value - invalid string: "
       "control character U+000A (LF) must be escaped to \\u000A or \\n"},
      {readJson, R"({"Cloud": {"ProviderToken": tok-SECRET-42}})", nullptr},
      // A token that imitates the message's end is still left out.
      {readJson, R"({"Cloud": {"ProviderToken": "tok-SECRET-42'; expected '}'" x)",
       "parse error at line 1, column 60: syntax error while parsing object - invalid literal; "
       "expected '}'"},
      {readToml, "[Cloud]\nProviderToken = \"tok-SECRET-42\" x\n",
       "line 2, column 33: Error while parsing key-value pair: expected a comment or whitespace, "
       "saw 'x'"},
      {readToml, "[Cloud]\nProviderToken = trSECRET42\n",
       "line 2, column 19: Error while parsing boolean: expected 'true', saw (text left out)"},
      {readToml, "[Cloud]\nProviderToken = 0xSECRET42\n", nullptr},
      {readToml, "[Cloud]\ntokSECRET42 = 1\ntokSECRET42 = 2\n", nullptr},
      {readToml, "[tokSECRET42]\n[tokSECRET42]\n", nullptr},
      {readYaml, "Cloud:\n  ProviderToken: \"tok-SECRET-42\\q\"\n", nullptr},
      {readYaml, "Cloud:\n  ProviderToken: tok-SECRET-42\n x: [\n", nullptr},
      {readDotenv, "Cloud.ProviderToken tok-SECRET-42=x\n", nullptr},
      {readDotenv, "Cloud.ProviderToken=\"tok-SECRET-42\" x\n", nullptr},
  };
  for (const auto& c : cases) {
    auto r = c.read(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    std::string message = r.status().message();
    // Every input carries this marker in the token or in a key, so a message that quotes either in
    // full is caught.
    EXPECT_EQ(message.find("SECRET"), std::string::npos) << message;
    // Leaving text out must not cost the reader of the message its position.
    EXPECT_NE(message.find("line "), std::string::npos) << message;
    if (c.want) {
      EXPECT_EQ(message, c.want);
    }
  }
}

}  // namespace

}  // namespace tandrel
