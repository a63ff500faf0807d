#include "text/quote.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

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

constexpr char kHex[] = "0123456789abcdef";

// Up to this many bytes a text is quoted without measuring it first.
constexpr size_t kShortText = 4096;

// What a byte below 0x80 becomes, itself or its escape, as four bytes of
// which the first `size` count: copied whole, without a branch, as the
// quotes of a JSON text come every few bytes.
struct Output {
  char bytes[4];
  uint8_t size;
};

constexpr std::array<Output, 128> kOutputs = [] {
  std::array<Output, 128> out{};
  for (int c = 0; c < 128; ++c) {
    if (kEscapes[c].empty()) {
      out[c] = {{static_cast<char>(c)}, 1};
      continue;
    }
    for (size_t i = 0; i < kEscapes[c].size(); ++i) out[c].bytes[i] = kEscapes[c][i];
    out[c].size = static_cast<uint8_t>(kEscapes[c].size());
  }
  return out;
}();

// Length of the quoted form of `s`, quotes included.
size_t quotedSize(std::string_view s) {
  size_t n = s.size() + 2;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      n += kOutputs[c].size - 1;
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

char* escapeInto(char* out, std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const size_t run = plainRun<'"', '\\', '\x7f'>(s.substr(i));
    out = std::copy_n(s.data() + i, run, out);
    i += run;
    if (i == s.size()) break;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      std::memcpy(out, kOutputs[c].bytes, 4);
      out += kOutputs[c].size;
    } else if (size_t len = validUtf8Length(s, i)) {
      std::memcpy(out, s.data() + i, len);
      out += len;
      i += len - 1;
    } else {
      *out++ = '\\';
      *out++ = 'x';
      *out++ = kHex[c >> 4];
      *out++ = kHex[c & 15];
    }
  }
  return out;
}

void appendQuoted(std::string& out, std::string_view s) {
  // A message may be a poll's rows as one JSON text of many megabytes: the
  // room is measured first, so the text is never copied to a larger buffer.
  // A short text, as most log lines are, gets room for its longest quoted
  // form instead, which spares the measuring pass. Three bytes of slack
  // for escapeInto, and the line's end fits after the text.
  const size_t at = out.size();
  const size_t size = s.size() <= kShortText ? 4 * s.size() + 2 : quotedSize(s);
  out.reserve(at + size + 3);
  out.resize(at + size + 3);
  char* p = out.data() + at;
  *p++ = '"';
  p = escapeInto(p, s);
  *p++ = '"';
  out.resize(static_cast<size_t>(p - out.data()));
}

}  // namespace tandrel
