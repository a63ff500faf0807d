// Small text helpers: UTF-8 for the quoting and JSON writers, letter case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tandrel {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when the bytes
// there do not form one (overlong forms and surrogates are invalid).
size_t validUtf8Length(std::string_view s, size_t i);
// The code point of the valid sequence of `len` bytes at s[i].
uint32_t decodeUtf8(std::string_view s, size_t i, size_t len);
// Appends code point `cp` (at most U+10FFFF) in UTF-8.
void appendUtf8(std::string& out, uint32_t cp);
// Whether code point `c` is white space in the Unicode sense: the ASCII
// spaces and controls \t \n \v \f \r, U+0085, U+00A0 and the separators
// of category Z.
bool isUnicodeSpace(uint32_t c);
// Number of code points, counting each invalid byte as one.
size_t utf8Width(std::string_view s);
// The Unicode simple upper-case mapping of every character: one character
// for one, so "straße" gives "STRAßE". Bytes that are not valid UTF-8 are
// kept as they are.
std::string upperUnicode(std::string_view s);
// Whether `a` and `b` are equal when ASCII letters are compared without
// regard to their case (as names in protocols are).
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

}  // namespace tandrel
