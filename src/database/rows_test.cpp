/*
 * Checks row records and vehicle positions from column names through to the exact JSON text, log
 * line or error message. Most tests run a table of cases through one layout or configuration, so a
 * new case is usually one more table row. The position tests separate three outcomes: a record, an
 * ok result without a record, and an error status.
 */
#include "database/rows.h"

#include <gtest/gtest.h>

#include <cmath>

#include "testing/log_capture.h"

namespace tandrel {

TEST(RowLayout, MembersInByteOrderTheLaterDuplicateWinning) {
  // The two id columns hold 1 and 2, and the record must carry 2. Id sorts before b because upper
  // case comes first in byte order, and the two-byte name comes last because its bytes lie above
  // ASCII.
  RowLayout layout({"id", "Id", "name", "id", "b", "\xc3\xa9"});
  std::vector<std::string> values = {"1", "I", "Fire <&> \xe2\x80\xa8", "2", "", "x"};
  std::string json;
  layout.appendJson(json, values);
  EXPECT_EQ(
      json,
      "{\"Id\":\"I\",\"b\":\"\",\"id\":\"2\",\"name\":\"Fire \\u003c\\u0026\\u003e \\u2028\",\"\xc3\xa9\":\"x\"}");
  ASSERT_NE(layout.find(values, "id"), nullptr);
  EXPECT_EQ(*layout.find(values, "id"), "2");
  EXPECT_EQ(*layout.find(values, "Id"), "I");
  EXPECT_EQ(layout.find(values, "ID"), nullptr);
  std::string after = "[";
  // A layout without columns still writes its braces, and the text already in `after` must
  // survive, since appendJson appends.
  RowLayout({}).appendJson(after, {});
  EXPECT_EQ(after, "[{}");
}

TEST(AvlRecord, Coordinates) {
  // The range cases come in steps: 3.4028235e38 is the largest finite float, 1e39 fits only a
  // double, and 1e400 overflows even that.
  struct Case {
    const char* text;
    std::optional<float> value;
  } cases[] = {
      {"45.3", 45.3f},
      {"-93.15", -93.15f},
      {"+1.5", 1.5f},
      {"1e2", 100.0f},
      {"0", 0.0f},
      {"", std::nullopt},
      {" 45.1", std::nullopt},
      {"45.1 ", std::nullopt},
      {"north", std::nullopt},
      {"45,1", std::nullopt},
      {"1e39", std::nullopt},
      {"-1e39", std::nullopt},
      {"1e400", std::nullopt},
      {"3.4028235e38", 3.4028235e38f},
  };
  for (const auto& c : cases) EXPECT_EQ(parseCoordinate(c.text), c.value) << "[" << c.text << "]";
  // NaN is unequal to itself, so the EXPECT_EQ of the table could not check it.
  EXPECT_TRUE(std::isnan(*parseCoordinate("NaN")));
  EXPECT_TRUE(std::isinf(*parseCoordinate("Inf")));
}

TEST(AvlRecord, BuildsAndWritesPositions) {
  TandrelConfigAvlMode avl;
  avl.IdField = "unit";
  avl.LatitudeField = "lat";
  avl.LongitudeField = "lon";
  avl.SpeedField = "spd";
  avl.AltitudeField = "";  // empty: not read, like an absent one
  RowLayout layout({"unit", "lat", "lon", "spd", "alt"});

  // Under redalert 45.3 becomes 45 + 0.3 / 0.6 = 45.5. The upper-case spelling does not match, so
  // its coordinates come through unconverted, and they also show the exponent form of very small
  // and very large numbers.
  struct Case {
    std::optional<std::string> format;
    std::vector<std::string> values;
    const char* json;
  } cases[] = {
      {std::nullopt,
       {"E1", "45.3", "-93.15", "40", "250"},
       R"({"altitude":"","speed":"40","latitude":45.3,"longitude":-93.15,"deviceNumber":"E1"})"},
      {"redalert",
       {"E1", "45.3", "-93.15", "", ""},
       R"({"altitude":"","speed":"","latitude":45.5,"longitude":-93.25,"deviceNumber":"E1"})"},
      {"REDALERT",
       {"E<1>", "0.0000001", "1e21", "", ""},
       R"({"altitude":"","speed":"","latitude":1e-7,"longitude":1e+21,"deviceNumber":"E\u003c1\u003e"})"},
  };
  for (auto& c : cases) {
    avl.CoordinateFormat = c.format;
    auto p = buildAvlWorkerData(avl, layout, c.values).value();
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(avlJson(*p).value(), c.json);
  }

  avl.CoordinateFormat.reset();
  auto nan = buildAvlWorkerData(avl, layout, {"E1", "NaN", "1", "", ""}).value();
  ASSERT_TRUE(nan.has_value()) << "NaN is a number, only not one JSON can carry";
  EXPECT_EQ(avlJson(*nan).status().message(), "json: unsupported value: NaN");
  // The latitude is finite here, so the message can only come from the check of the longitude.
  EXPECT_EQ(avlJson(*buildAvlWorkerData(avl, layout, {"E1", "1", "-Inf", "", ""}).value())
                .status()
                .message(),
            "json: unsupported value: -Inf");
}

TEST(AvlRecord, ACoordinateThatDoesNotConvertSkipsThatPositionOnly) {
  TandrelConfigAvlMode avl;
  avl.IdField = "unit";
  avl.LatitudeField = "lat";
  avl.LongitudeField = "lon";
  RowLayout layout({"unit", "lat", "lon"});
  struct Case {
    std::vector<std::string> values;
    const char* line;
  } cases[] = {
      {{"E1", "", "1"}, "[ERROR - 29] Unable to convert returned latitude  to float"},
      {{"E1", " 45.1", "1"}, "[ERROR - 29] Unable to convert returned latitude  45.1 to float"},
      {{"E1", "45", "west"}, "[ERROR - 31] Unable to convert returned longitude west to float"},
  };
  for (auto& c : cases) {
    // A fresh capture for each case keeps the count of matching lines below from including those
    // of earlier cases.
    LogCapture log;
    // Calling value() on the result expects an ok status: the row is skipped, which is not an
    // error.
    EXPECT_FALSE(buildAvlWorkerData(avl, layout, c.values).value().has_value()) << c.line;
    auto found = log.matching(c.line);
    ASSERT_EQ(found.size(), 1u) << c.line;
    EXPECT_TRUE(LogCapture::atLevel(found[0], tlog::Level::Error)) << found[0];
  }
}

TEST(AvlRecord, AConfiguredColumnTheQueryLacksIsTheFatalLine) {
  TandrelConfigAvlMode avl;
  avl.IdField = "unit";
  avl.LatitudeField = "lat";
  avl.LongitudeField = "lon";
  struct Case {
    std::vector<std::string> columns;
    const char* line;
  } cases[] = {
      {{"lat", "lon"}, "[ERROR - 27] Provided AVL ID Field unit was not returned by query"},
      {{"unit", "lon"}, "[ERROR - 28] Provided AVL Latitude Field lat was not returned by query"},
      // Found before the latitude is converted: a bad value does not hide it.
      {{"unit", "lat"}, "[ERROR - 30] Provided AVL Longitude Field lon was not returned by query"},
  };
  for (auto& c : cases) {
    RowLayout layout(c.columns);
    // No value here would convert, so getting the missing-column message shows that the lookups
    // come before the conversions. The vector has one text per column because find indexes it by
    // column.
    std::vector<std::string> values(c.columns.size(), "not a number");
    EXPECT_EQ(buildAvlWorkerData(avl, layout, values).status().message(), c.line);
  }
}

}  // namespace tandrel
