/*
 * Checks number forms, string escapes and the writer's separators against literal texts, since the
 * output has to match byte for byte.
 */
#include "text/json_writer.h"

#include <gtest/gtest.h>

namespace tandrel {

TEST(JsonNumber, ShortestRoundTripForms) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {1000, "1000"},
      {1.5, "1.5"},
      {-2, "-2"},
      {0.1, "0.1"},
      {1715000000.123456, "1715000000.123456"},
      {1e21, "1e+21"},
      {1.5e-7, "1.5e-7"},
      {1e20, "100000000000000000000"},
      {0.000001, "0.000001"},
      {1.2345e-10, "1.2345e-10"},
      {-3e100, "-3e+100"},
  };
  // The table holds both sides of the switch to exponents: 1e20 is written out and 1e21 is not,
  // while 0.000001 is the smallest magnitude kept plain.
  for (const auto& c : cases) EXPECT_EQ(jsonNumber(c.value), c.text) << c.value;
}

TEST(JsonQuote, EscapesLikeTheServiceExpects) {
  EXPECT_EQ(jsonQuote("a<b>&c"), "\"a\\u003cb\\u003e\\u0026c\"");
  EXPECT_EQ(jsonQuote("q\"b\\n\nt\tr\r"), "\"q\\\"b\\\\n\\nt\\tr\\r\"");
  EXPECT_EQ(jsonQuote(std::string("\x01\x1f", 2)), "\"\\u0001\\u001f\"");
  // Backspace and form feed have two-character escapes too.
  EXPECT_EQ(jsonQuote("\b\f\v"), "\"\\b\\f\\u000b\"");
  std::string out = "[";
  appendJsonQuoted(out, "<");
  EXPECT_EQ(out, "[\"\\u003c\"");
  EXPECT_EQ(jsonQuote("\xe2\x80\xa8|\xe2\x80\xa9"), "\"\\u2028|\\u2029\"");
  EXPECT_EQ(jsonQuote("caf\xc3\xa9"), "\"caf\xc3\xa9\"");
  // FF cannot start a character and C3 lacks its second byte, so each is replaced separately.
  EXPECT_EQ(jsonQuote("bad\xff\xc3"), "\"bad\\ufffd\\ufffd\"");
  EXPECT_EQ(jsonQuote("\xed\xa0\x80"), "\"\\ufffd\\ufffd\\ufffd\"");  // a surrogate is invalid
}

TEST(JsonWriter, NestsAndSeparates) {
  JsonWriter w;
  w.beginObject().key("a").integer(1).key("b").beginObject().key("c").null().endObject();
  // The comma before "d" depends on the outer object's flag surviving the inner object, which
  // pushed and popped its own.
  w.key("d").beginArray().boolean(true).string("x").number(0.5).endArray().endObject();
  EXPECT_EQ(w.text(), R"({"a":1,"b":{"c":null},"d":[true,"x",0.5]})");
}

}  // namespace tandrel
