#include "text/quote.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "text/plain_run.h"
#include "text/utf8.h"

namespace tandrel {

namespace {

// What each byte below 0x80 becomes inside the quotes; an empty entry: the
// byte itself.
constexpr std::array<std::string_view, 128> kEscapes = [] {
  std::array<std::string_view, 128> e{};
  constexpr std::string_view hex[] = {"\\x00", "\\x01", "\\x02", "\\x03", "\\x04", "\\x05", "\\x06",
                                      "\\x07", "\\x08", "\\x09", "\\x0a", "\\x0b", "\\x0c", "\\x0d",
                                      "\\x0e", "\\x0f", "\\x10", "\\x11", "\\x12", "\\x13", "\\x14",
                                      "\\x15", "\\x16", "\\x17", "\\x18", "\\x19", "\\x1a", "\\x1b",
                                      "\\x1c", "\\x1d", "\\x1e", "\\x1f"};
  for (int c = 0; c < 0x20; ++c) e[c] = hex[c];
  e['\a'] = "\\a";
  e['\b'] = "\\b";
  e['\f'] = "\\f";
  e['\n'] = "\\n";
  e['\r'] = "\\r";
  e['\t'] = "\\t";
  e['\v'] = "\\v";
  e['"'] = "\\\"";
  e['\\'] = "\\\\";
  e[0x7f] = "\\x7f";
  return e;
}();

enum Kind : uint8_t { kPlain, kAsciiEscape, kNonAscii };

constexpr std::array<Kind, 256> kKinds = [] {
  std::array<Kind, 256> k{};
  for (int c = 0; c < 256; ++c) {
    k[c] = c >= 0x80 ? kNonAscii : kEscapes[c].empty() ? kPlain : kAsciiEscape;
  }
  return k;
}();

constexpr char kHex[] = "0123456789abcdef";

// Up to this many bytes a text is quoted without measuring it first.
constexpr size_t kShortText = 4096;

// Length of the quoted form of `s`, quotes included.
size_t quotedSize(std::string_view s) {
  size_t n = s.size() + 2;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (kKinds[c] == kPlain) continue;
    if (kKinds[c] == kAsciiEscape) {
      n += kEscapes[c].size() - 1;
    } else if (size_t len = validUtf8Length(s, i)) {
      i += len - 1;
    } else {
      n += 3;  // \xNN
    }
  }
  return n;
}

}  // namespace

std::string quoteText(std::string_view s) {
  std::string out;
  appendQuoted(out, s);
  return out;
}

void appendQuoted(std::string& out, std::string_view s) {
  // A message may be a poll's rows as one JSON text of many megabytes: the
  // room is measured first, so the text is never copied to a larger buffer,
  // and one byte more is kept for the end of the line that usually follows.
  // A short text, as most log lines are, gets room for its longest quoted
  // form instead, which spares the measuring pass.
  const size_t at = out.size();
  const size_t size = s.size() <= kShortText ? 4 * s.size() + 2 : quotedSize(s);
  out.reserve(at + size + 1);
  out.resize(at + size);
  char* p = out.data() + at;
  *p++ = '"';
  for (size_t i = 0; i < s.size(); ++i) {
    const size_t run = plainRun<'"', '\\', '\x7f'>(s.substr(i));
    p = std::copy_n(s.data() + i, run, p);
    i += run;
    if (i == s.size()) break;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (kKinds[c] == kAsciiEscape) {
      p = std::copy(kEscapes[c].begin(), kEscapes[c].end(), p);
    } else if (size_t len = validUtf8Length(s, i)) {
      p = std::copy(s.begin() + i, s.begin() + i + len, p);
      i += len - 1;
    } else {
      *p++ = '\\';
      *p++ = 'x';
      *p++ = kHex[c >> 4];
      *p++ = kHex[c & 15];
    }
  }
  *p++ = '"';
  out.resize(static_cast<size_t>(p - out.data()));
}

}  // namespace tandrel
