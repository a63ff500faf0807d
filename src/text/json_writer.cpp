/*
 * Builds JSON text by appending to one string. Each value and key first passes through
 * beforeValue, which decides on the comma from a stack with one flag per open container; a key
 * sets a second flag so that its value follows the colon directly. Strings go through
 * appendJsonQuoted, which copies plain runs whole and escapes what stops them. Calls must be
 * properly nested, as the writer does not check this.
 */
#include "text/json_writer.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstring>

#include "text/plain_run.h"
#include "text/utf8.h"

namespace tandrel {

std::string jsonQuote(std::string_view s) {
  std::string out;
  appendJsonQuoted(out, s);
  return out;
}

void appendJsonQuoted(std::string& out, std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  auto plain = [](std::string_view t) { return plainRun<'"', '\\', '<', '>', '&'>(t); };
  size_t i = plain(s);
  if (i == s.size()) {  // most values of a row: nothing to escape, one copy
    // The resize may move the buffer, so `s` must not be a view into `out`.
    const size_t at = out.size();
    out.resize(at + s.size() + 2);
    out[at] = '"';
    std::memcpy(out.data() + at + 1, s.data(), s.size());
    out.back() = '"';
    return;
  }
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  out.append(s, 0, i);
  while (i < s.size()) {
    size_t run = i + plain(s.substr(i));
    out.append(s, i, run - i);  // base64 data is one long run
    i = run;
    if (i == s.size()) break;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      size_t len = validUtf8Length(s, i);
      if (len == 0) {
        // Only one byte is skipped, so each byte of a broken sequence gets its own replacement: ED
        // A0 80 gives three.
        out += "\\ufffd";
        ++i;
        continue;
      }
      uint32_t cp = decodeUtf8(s, i, len);
      if (cp == 0x2028 || cp == 0x2029) {
        out += cp == 0x2028 ? "\\u2028" : "\\u2029";
      } else {
        out.append(s.substr(i, len));
      }
      i += len;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == '<' || c == '>' || c == '&') {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xf];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

std::string jsonNumber(double value) {
  // JSON has no notation for NaN or the infinities.
  if (!std::isfinite(value)) return "null";
  char buf[64];
  double mag = std::fabs(value);
  // Zero is kept out of the scientific form, which would print it as 0e+00. The limits also keep
  // fixed texts short enough for the buffer.
  bool scientific = mag != 0 && (mag < 1e-6 || mag >= 1e21);
  auto res = std::to_chars(buf, buf + sizeof buf, value,
                           scientific ? std::chars_format::scientific : std::chars_format::fixed);
  std::string s(buf, res.ptr);
  if (scientific) {
    // "1.5e-07" -> "1.5e-7": the exponent carries no leading zeros.
    size_t digits = s.find('e') + 2;
    while (s.size() - digits > 1 && s[digits] == '0') s.erase(digits, 1);
  }
  return s;
}

// After a key the comma is already settled. At the top level the stack is empty and nothing is
// written.
void JsonWriter::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
  }
}

JsonWriter& JsonWriter::beginObject() {
  beforeValue();
  out_ += '{';
  // Pushed only after beforeValue has marked this object as a member of the container around it.
  first_.push_back(true);
  return *this;
}

JsonWriter& JsonWriter::endObject() {
  out_ += '}';
  // A container must be open here: pop_back on an empty vector is undefined.
  first_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::beginArray() {
  beforeValue();
  out_ += '[';
  first_.push_back(true);
  return *this;
}

JsonWriter& JsonWriter::endArray() {
  out_ += ']';
  first_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  beforeValue();
  appendJsonQuoted(out_, name);
  out_ += ':';
  // Makes the next value skip the comma: after {"a": the 1 follows directly, and the next key
  // writes the comma.
  afterKey_ = true;
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view value) {
  beforeValue();
  appendJsonQuoted(out_, value);
  return *this;
}

JsonWriter& JsonWriter::number(double value) {
  beforeValue();
  out_ += jsonNumber(value);
  return *this;
}

// Keeps every digit, where number() would round integers beyond 2^53 to a double.
JsonWriter& JsonWriter::integer(int64_t value) {
  beforeValue();
  out_ += std::to_string(value);
  return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
  beforeValue();
  out_ += value ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::null() {
  beforeValue();
  out_ += "null";
  return *this;
}

// The text goes in unchecked and counts as one value, so it must be exactly one complete JSON
// value.
JsonWriter& JsonWriter::raw(std::string_view json) {
  beforeValue();
  out_ += json;
  return *this;
}

}  // namespace tandrel
