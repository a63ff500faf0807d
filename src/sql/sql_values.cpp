#include "sql/sql_values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace tandrel {

namespace {

template <class F>
char* shortest(char* buf, F value, std::chars_format form) {
  return std::to_chars(buf, buf + 64, value, form).ptr;
}

// Reads exactly `width` digits at text[at].
std::optional<int> digits(std::string_view text, size_t at, size_t width) {
  if (at + width > text.size()) return std::nullopt;
  int v = 0;
  for (size_t i = at; i < at + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    v = v * 10 + (text[i] - '0');
  }
  return v;
}

// Parses "YYYY-MM-DD[ HH:MM:SS[.fraction]]" at the start of `text` and
// returns how many characters it took (0: not that form).
size_t parseDateTime(std::string_view text, SqlDateTime& t, bool needTime) {
  auto y = digits(text, 0, 4), mo = digits(text, 5, 2), d = digits(text, 8, 2);
  if (!y || !mo || !d || text[4] != '-' || text[7] != '-') return 0;
  t = SqlDateTime{*y, *mo, *d};
  if (text.size() == 10 && !needTime) return 10;
  auto h = digits(text, 11, 2), mi = digits(text, 14, 2), s = digits(text, 17, 2);
  if (!h || !mi || !s || text[10] != ' ' || text[13] != ':' || text[16] != ':') return 0;
  t.hour = *h;
  t.minute = *mi;
  t.second = *s;
  size_t at = 19;
  if (at < text.size() && text[at] == '.') {
    uint32_t scale = 100000000;
    for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, scale /= 10) {
      if (scale == 0) return 0;  // more than nine digits
      t.nanos += static_cast<uint32_t>(text[at] - '0') * scale;
    }
  }
  return at;
}

}  // namespace

// In buffers on the stack, and the shortest digits found once: a poll may
// bring 100,000 rows of numbers. The plain form holds the same digits as
// the exponent form, only placed around the point.
std::string sqlFloatText(double value, bool single) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buf[64];
  char* end = single ? shortest(buf, static_cast<float>(value), std::chars_format::scientific)
                     : shortest(buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(end - buf));
  const size_t e = sci.find('e');
  if (e == std::string_view::npos) return std::string(sci);  // "inf": beyond a float's range
  int exponent = 0;
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), end, exponent);
  if (exponent < -4 || exponent > 5) return std::string(sci);  // exponent of two digits at least
  // "-1.2345e+02": the sign, then the digits without their point.
  const size_t sign = sci[0] == '-' ? 1 : 0;
  char digits[32];
  size_t n = 0;
  for (size_t i = sign; i < e; ++i) {
    if (sci[i] != '.') digits[n++] = sci[i];
  }
  char out[48];
  char* at = std::copy(buf, buf + sign, out);
  if (exponent < 0) {
    at = std::fill_n(std::copy_n("0.", 2, at), -exponent - 1, '0');
    at = std::copy_n(digits, n, at);
  } else if (n <= static_cast<size_t>(exponent) + 1) {
    at = std::fill_n(std::copy_n(digits, n, at), static_cast<size_t>(exponent) + 1 - n, '0');
  } else {
    at = std::copy_n(digits, exponent + 1, at);
    *at++ = '.';
    at = std::copy(digits + exponent + 1, digits + n, at);
  }
  return std::string(out, at);
}

std::optional<double> parseSqlFloat(std::string_view text) {
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec == std::errc() && end == text.data() + text.size()) return v;
  // Several times slower: only for what from_chars leaves (a plus sign, white
  // space, hexadecimal, beyond the range of a double) and to reject the rest.
  std::string copy(text);
  char* stop = nullptr;
  v = std::strtod(copy.c_str(), &stop);
  if (copy.empty() || stop != copy.c_str() + copy.size()) return std::nullopt;
  return v;
}

namespace {

// `value` as exactly `width` digits (the lowest ones).
void putDigits(char*& at, unsigned value, int width) {
  for (int i = width - 1; i >= 0; --i, value /= 10) at[i] = static_cast<char>('0' + value % 10);
  at += width;
}

// Written by hand: a poll may turn 100,000 dates into texts. `buf` has
// room for 40 bytes; returns where the text ends.
char* writeDateTime(char* buf, const SqlDateTime& t, std::optional<int> offsetMinutes) {
  char* at = buf;
  putDigits(at, static_cast<unsigned>(t.year), 4);
  *at++ = '-';
  putDigits(at, static_cast<unsigned>(t.month), 2);
  *at++ = '-';
  putDigits(at, static_cast<unsigned>(t.day), 2);
  *at++ = 'T';
  putDigits(at, static_cast<unsigned>(t.hour), 2);
  *at++ = ':';
  putDigits(at, static_cast<unsigned>(t.minute), 2);
  *at++ = ':';
  putDigits(at, static_cast<unsigned>(t.second), 2);
  if (t.nanos != 0) {
    *at++ = '.';
    putDigits(at, t.nanos % 1000000000, 9);
    while (at[-1] == '0') --at;
  }
  int off = offsetMinutes.value_or(0);
  if (off == 0) {
    *at++ = 'Z';
  } else {
    *at++ = off < 0 ? '-' : '+';
    off = std::abs(off);
    putDigits(at, static_cast<unsigned>(off / 60), 2);
    *at++ = ':';
    putDigits(at, static_cast<unsigned>(off % 60), 2);
  }
  return at;
}

}  // namespace

std::string sqlDateTimeText(const SqlDateTime& t, std::optional<int> offsetMinutes) {
  char buf[40];
  return std::string(buf, writeDateTime(buf, t, offsetMinutes));
}

bool mysqlDateTimeText(std::string_view text, std::string& out) {
  SqlDateTime t;
  size_t used = parseDateTime(text, t, false);
  if (used == 0 || used != text.size()) return false;
  if (t.year == 0 && t.month == 0 && t.day == 0) t = SqlDateTime{};  // 0001-01-01T00:00:00Z
  char buf[40];
  out.assign(buf, writeDateTime(buf, t, std::nullopt));
  return true;
}

std::optional<std::string> sqlServerOffsetText(std::string_view text) {
  SqlDateTime t;
  size_t at = parseDateTime(text, t, true);
  if (at == 0 || text.size() != at + 7 || text[at] != ' ') return std::nullopt;
  char sign = text[at + 1];
  auto h = digits(text, at + 2, 2), m = digits(text, at + 5, 2);
  if ((sign != '+' && sign != '-') || !h || !m || text[at + 4] != ':') return std::nullopt;
  int minutes = *h * 60 + *m;
  return sqlDateTimeText(t, sign == '-' ? -minutes : minutes);
}

}  // namespace tandrel
