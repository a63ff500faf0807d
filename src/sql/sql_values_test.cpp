/*
 * Checks the texts made from database values and the reading of floating-point and date texts.
 * Tables with written-out results fix the boundaries between forms, and for floating point the
 * standard library serves as a second source: std::to_chars for the plain form, strtod for
 * reading. Texts that must be refused sit in the same tables as accepted ones, marked by an empty
 * optional or, for floating point, told by where strtod stops.
 */
#include "sql/sql_values.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace tandrel {

TEST(SqlValues, FloatTexts) {
  struct Case {
    double value;
    bool single;
    const char* text;
  } cases[] = {
      {0, false, "0"},
      {-0.0, false, "-0"},
      {1.5, false, "1.5"},
      {0.1, false, "0.1"},
      {123456, false, "123456"},
      {1e6, false, "1e+06"},
      {1234567, false, "1.234567e+06"},
      {0.0001, false, "0.0001"},
      {0.000025, false, "2.5e-05"},
      {-3.25e-300, false, "-3.25e-300"},
      {1e21, false, "1e+21"},
      {std::numeric_limits<double>::quiet_NaN(), false, "NaN"},
      {std::numeric_limits<double>::infinity(), false, "+Inf"},
      {-std::numeric_limits<double>::infinity(), true, "-Inf"},
      // Single precision: the shortest digits of the float, not the double.
      {static_cast<float>(3.14159), true, "3.14159"},
      {static_cast<float>(0.1), true, "0.1"},
      {static_cast<float>(0.1), false, "0.10000000149011612"},
      {static_cast<float>(16777216.0), true, "1.6777216e+07"},
      {static_cast<float>(1e-5), true, "1e-05"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sqlFloatText(c.value, c.single), c.text)
        << c.value << (c.single ? " single" : " double");
  }
}

// The plain form is the standard library's shortest fixed form, for values
// of every plain exponent, at both precisions: rounding up to the next
// power of ten (99999.95 as a float), trailing zeros before the point,
// the smallest and largest plain values.
TEST(SqlValues, PlainFloatTextsAreTheShortestFixedForm) {
  // The fixed seed repeats the same values on each run, so a failure can be reproduced.
  std::mt19937_64 random(35);
  // Generic so that to_chars is chosen for the argument's own type: a float gets just the digits a
  // float needs. The buffer suits moderate magnitudes only; 1e300 in fixed form takes 301
  // characters.
  auto fixed = [](auto v) {
    char buf[64];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed).ptr);
  };
  std::vector<double> values = {99999.95, 999999.4, 0.0001, 0.00099999999, 100, 120000, 5e5, 1};
  for (int i = 0; i < 20000; ++i) {
    const double mantissa = std::uniform_real_distribution<double>(1, 10)(random);
    // A remainder of 0 to 9, less 4, gives the plain exponents -4 to 5.
    const int exponent = static_cast<int>(random() % 10) - 4;
    values.push_back(mantissa * std::pow(10.0, exponent));
    // Few digits, to get zeros before the point: 1.2004 rounds to 1.2, which at exponent 5 gives
    // 120000.
    values.push_back(std::round(mantissa * 1000) / 1000 * std::pow(10.0, exponent));
  }
  // Texts in exponent form are passed over below, so this test does not check which form was
  // chosen; the table in FloatTexts does.
  auto plain = [](const std::string& text) { return text.find('e') == std::string::npos; };
  for (double v : values) {
    for (double value : {v, -v}) {
      const float single = static_cast<float>(value);
      if (std::string text = sqlFloatText(value, false); plain(text)) {
        EXPECT_EQ(text, fixed(value)) << value;
      }
      if (std::string text = sqlFloatText(single, true); plain(text)) {
        EXPECT_EQ(text, fixed(single)) << single;
      }
    }
  }
}

// Texts of floating-point columns read the way strtod reads them, whole
// text only, and give the same text afterwards.
TEST(SqlValues, FloatColumnTextsReadAsStrtodReadsThem) {
  using namespace std::string_literals;
  // Strings rather than char pointers, because the last two entries contain a NUL that would
  // otherwise end them.
  const std::string cases[] = {
      "45.000001",
      "-93.000001",
      "0",
      "-0",
      "1",
      ".5",
      "5.",
      "1e5",
      "1E-5",
      "2.5e+10",
      "0.1",
      "0.30000000000000004",
      "1.7976931348623157e308",
      "2.2250738585072014e-308",
      "4.9e-324",
      "123456789012345678901234567890",
      // Beyond the range of a double: an infinity or (nearly) zero.
      "1e309",
      "-1e400",
      "1e-400",
      "2e-324",
      // Forms from_chars reads differently or not at all.
      "+1.5",
      " 1.5",
      "\t-2",
      "0x1p3",
      "0X1.8P1",
      "-0x10",
      "inf",
      "-Infinity",
      "INF",
      "nan",
      "-nan",
      "NaN(123)",
      // Not numbers, or not only a number.
      "",
      " ",
      "1.5 ",
      "1e",
      "1e+",
      "--1",
      "+-1",
      "1,5",
      "e5",
      ".",
      "0x",
      "1.5x",
      "infinit",
      "nan(",
      "1\0"s + "2",
      "\0"s,
  };
  for (const auto& text : cases) {
    char* end = nullptr;
    double want = std::strtod(text.c_str(), &end);
    // Accepted means that strtod stopped exactly at the end. Without a number it leaves `end` at
    // the start, which for an empty text is also the end, hence the separate check. For the entry
    // with a NUL between 1 and 2 it stops after one character of three.
    bool accepted = !text.empty() && end == text.c_str() + text.size();
    auto got = parseSqlFloat(text);
    ASSERT_EQ(got.has_value(), accepted) << '"' << text << '"';
    if (!accepted) continue;
    // A NaN is unequal even to itself, so only its being one is checked, not its sign or payload.
    if (std::isnan(want)) {
      EXPECT_TRUE(std::isnan(*got)) << text;
    } else {
      // Compared byte by byte, since == would take -0 and 0 as equal.
      EXPECT_EQ(std::memcmp(&*got, &want, sizeof want), 0) << text << ": " << *got << " " << want;
    }
    EXPECT_EQ(sqlFloatText(*got, false), sqlFloatText(want, false)) << text;
    EXPECT_EQ(sqlFloatText(*got, true), sqlFloatText(want, true)) << text;
  }
  // Literal results, independent of strtod: 1e309 overflows to infinity, and 0x1p3 is 1 times 2 to
  // the third, 8.
  EXPECT_EQ(sqlFloatText(*parseSqlFloat("45.000001"), false), "45.000001");
  EXPECT_EQ(sqlFloatText(*parseSqlFloat("1e309"), false), "+Inf");
  EXPECT_EQ(sqlFloatText(*parseSqlFloat("0x1p3"), false), "8");
}

// The last field counts nanoseconds, so 1 needs nine decimals and 500000000 only one. The offset
// is appended without shifting the clock time: 330 minutes is 5 * 60 + 30, written +05:30.
TEST(SqlValues, DateTimeTexts) {
  EXPECT_EQ(sqlDateTimeText({2024, 2, 29, 13, 14, 15, 0}), "2024-02-29T13:14:15Z");
  EXPECT_EQ(sqlDateTimeText({2024, 2, 29, 13, 14, 15, 123456000}), "2024-02-29T13:14:15.123456Z");
  EXPECT_EQ(sqlDateTimeText({2024, 2, 29, 13, 14, 15, 1}), "2024-02-29T13:14:15.000000001Z");
  EXPECT_EQ(sqlDateTimeText({1, 1, 1, 8, 30, 0, 500000000}), "0001-01-01T08:30:00.5Z");
  EXPECT_EQ(sqlDateTimeText({2024, 1, 2, 3, 4, 5, 0}, 0), "2024-01-02T03:04:05Z");
  EXPECT_EQ(sqlDateTimeText({2024, 1, 2, 3, 4, 5, 0}, 330), "2024-01-02T03:04:05+05:30");
  EXPECT_EQ(sqlDateTimeText({2024, 1, 2, 3, 4, 5, 0}, -480), "2024-01-02T03:04:05-08:00");
}

TEST(SqlValues, MysqlDateTimeTexts) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  } cases[] = {
      {"2024-02-29", "2024-02-29T00:00:00Z"},
      {"2024-02-29 13:14:15", "2024-02-29T13:14:15Z"},
      {"2024-02-29 13:14:15.123456", "2024-02-29T13:14:15.123456Z"},
      {"2024-02-29 13:14:15.100000", "2024-02-29T13:14:15.1Z"},
      {"2024-02-29 13:14:15.000000", "2024-02-29T13:14:15Z"},
      {"0000-00-00", "0001-01-01T00:00:00Z"},
      {"0000-00-00 00:00:00", "0001-01-01T00:00:00Z"},
      {"2024-02-29T13:14:15", std::nullopt},
      {"2024-02-29 13:14", std::nullopt},
      {"2024-2-29", std::nullopt},
      {"2024-02-29 13:14:15x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // Starts longer than a date text so that leftover characters would show after a successful
    // read, and so that a refused text can be seen to leave it alone.
    std::string got = "an earlier value, longer than any date text";
    const bool read = mysqlDateTimeText(c.in, got);
    // Folds the flag and the text into one optional, so a wrong refusal and a wrong text both fail
    // here.
    EXPECT_EQ(read ? std::optional(got) : std::nullopt, c.out) << c.in;
    if (!read) {
      EXPECT_EQ(got, "an earlier value, longer than any date text") << c.in;
    }
  }
}

// The offset must be there and carry its sign. A fraction of seven zeros disappears, and +00:00
// turns into Z.
TEST(SqlValues, SqlServerOffsetTexts) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  } cases[] = {
      {"2024-02-29 13:14:15.1234567 +02:00", "2024-02-29T13:14:15.1234567+02:00"},
      {"2024-02-29 13:14:15 -05:30", "2024-02-29T13:14:15-05:30"},
      {"2024-02-29 13:14:15.0000000 +00:00", "2024-02-29T13:14:15Z"},
      {"2024-02-29 13:14:15", std::nullopt},
      {"2024-02-29 13:14:15 02:00", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sqlServerOffsetText(c.in), c.out) << c.in;
}

}  // namespace tandrel
