// The texts that database values become, the same whichever client read
// them: numbers in their shortest form, dates and times in RFC 3339.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tandrel {

// The shortest decimal that reads back to `value` at single (`single`) or
// double precision: plain for decimal exponents -4 to 5 ("123456",
// "0.0001"), otherwise "1e+06", "2.5e-05"; "NaN", "+Inf", "-Inf".
std::string sqlFloatText(double value, bool single);

// A floating-point value sent as text, read as strtod reads it (white space
// before it, a sign, hexadecimal forms, "inf" and "nan", overflow to an
// infinity); the whole text must be the number. Absent otherwise.
std::optional<double> parseSqlFloat(std::string_view text);

// A date and time as stored, without zone.
struct SqlDateTime {
  int year = 1, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;
  uint32_t nanos = 0;
};

// RFC 3339, the fraction only as far as it is not zero: with the letter Z
// when `offsetMinutes` is absent or zero, else with the offset ("+02:00").
std::string sqlDateTimeText(const SqlDateTime& t, std::optional<int> offsetMinutes = std::nullopt);

// A date or date-and-time text as MySQL sends it ("2024-02-29",
// "2024-02-29 13:14:15.123456"), taken as UTC, written into `out` in the
// room it has (a poll turns 100,000 dates into texts); a zero date gives
// "0001-01-01T00:00:00Z". False, and `out` unchanged, when the text has
// another form.
bool mysqlDateTimeText(std::string_view text, std::string& out);

// A SQL Server datetimeoffset text ("2024-02-29 13:14:15.1234567 +02:00")
// in RFC 3339 with its own offset. Absent when the text has another form.
std::optional<std::string> sqlServerOffsetText(std::string_view text);

}  // namespace tandrel
