#include "config/decode.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "config/mode.h"
#include "text/quote.h"

namespace tandrel {

namespace {

std::string kindName(const ConfigNode& n) {
  switch (n.kind) {
    case ConfigNode::Kind::Bool: return "a truth value";
    case ConfigNode::Kind::Int:
    case ConfigNode::Kind::Float: return "a number";
    case ConfigNode::Kind::Text: return "text";
    case ConfigNode::Kind::Map: return "a map of keys";
    case ConfigNode::Kind::Other: break;
  }
  return "a " + n.text;
}

Status unexpected(const char* wanted, const ConfigNode& n) {
  return Status::Error(std::string("expected ") + wanted + ", got " + kindName(n));
}

// 99 is above every base in use, so the caller's single test against the base refuses both foreign
// characters and digits too large for it.
int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// The base of the literal and where its digits start; a leading 0 of an
// octal literal counts as one of its digits.
int literalBase(std::string_view s, size_t& i) {
  // A lone "0" is too short for a prefix and counts as decimal. "0x1F" gives 16 and skips two
  // characters; "017" gives 8 and skips none, so "09" is later refused because 9 is no octal
  // digit.
  if (s.size() < i + 2 || s[i] != '0') return 10;
  switch (s[i + 1]) {
    case 'x':
    case 'X': i += 2; return 16;
    case 'o':
    case 'O': i += 2; return 8;
    case 'b':
    case 'B': i += 2; return 2;
    default: return 8;
  }
}

// Go-like integer literal digits: underscores only between digits or after
// a base prefix, at least one digit, no overflow of `limit`.
Result<uint64_t> literalDigits(std::string_view digits, int base, bool afterPrefix, uint64_t limit,
                               std::string_view whole) {
  auto syntax = [&] {
    return Status::Error("cannot parse " + quoteText(whole) + " as an integer");
  };
  uint64_t acc = 0;
  // separatorOk holds right after a digit or a prefix: "1_000" and "0x_1F" pass, while "_1",
  // "1__0" and "1_" do not.
  bool sawDigit = false, separatorOk = afterPrefix, lastUnderscore = false;
  for (char c : digits) {
    if (c == '_') {
      if (!separatorOk) return syntax();
      separatorOk = false;
      lastUnderscore = true;
      continue;
    }
    int d = digitValue(c);
    if (d >= base) return syntax();
    // Tested before multiplying, because acc * base + d could wrap. With the limit
    // 9223372036854775807 and acc 922337203685477580, a next digit 7 still fits, while 8 lowers
    // the quotient to 922337203685477579 and is refused.
    if (acc > (limit - d) / base)
      return Status::Error(quoteText(whole) + " is out of range for an integer");
    acc = acc * base + d;
    sawDigit = separatorOk = true;
    lastUnderscore = false;
  }
  if (!sawDigit || lastUnderscore) return syntax();
  return acc;
}

std::string plainDecimal(double v) {
  // Large enough for any double without an exponent: the longest needs fewer than 330 characters.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return ec == std::errc() ? std::string(buf, end) : std::to_string(v);
}

}  // namespace

Result<int64_t> parseIntegerLiteral(std::string_view s) {
  if (s.empty()) return int64_t(0);
  size_t i = 0;
  bool negative = s[0] == '-';
  if (s[0] == '-' || s[0] == '+') i = 1;
  size_t start = i;
  int base = literalBase(s, i);
  // A negative number may reach 2^63, one more than a positive one.
  uint64_t limit = uint64_t(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
  auto v = literalDigits(s.substr(i), base, i != start, limit, s);
  if (!v.ok()) return v.status();
  // Subtracting in unsigned arithmetic makes 2^63 come out as the smallest int64_t; negating it as
  // a signed number would overflow.
  return negative ? int64_t(0 - v.value()) : int64_t(v.value());
}

Result<int64_t> toInteger(const ConfigNode& n) {
  switch (n.kind) {
    case ConfigNode::Kind::Int: return n.integer;
    case ConfigNode::Kind::Bool: return int64_t(n.boolean ? 1 : 0);
    case ConfigNode::Kind::Text: return parseIntegerLiteral(n.text);
    case ConfigNode::Kind::Float:
      // 2^63 itself is the first value out of range.
      if (std::isfinite(n.number) && std::trunc(n.number) >= -9223372036854775808.0 &&
          std::trunc(n.number) < 9223372036854775808.0) {
        // Drops the fraction toward zero: 3.9 gives 3 and -3.9 gives -3. The range is tested first
        // because casting a value that does not fit is undefined.
        return int64_t(std::trunc(n.number));
      }
      return Status::Error(plainDecimal(n.number) + " is out of range for an integer");
    default: return unexpected("an integer", n);
  }
}

Result<bool> toTruth(const ConfigNode& n) {
  switch (n.kind) {
    case ConfigNode::Kind::Bool: return n.boolean;
    case ConfigNode::Kind::Int: return n.integer != 0;
    case ConfigNode::Kind::Float: return n.number != 0;
    case ConfigNode::Kind::Text: {
      const std::string& t = n.text;
      if (t.empty() || t == "0" || t == "f" || t == "F" || t == "false" || t == "FALSE" ||
          t == "False")
        return false;
      if (t == "1" || t == "t" || t == "T" || t == "true" || t == "TRUE" || t == "True")
        return true;
      return Status::Error("cannot parse " + quoteText(t) + " as a truth value");
    }
    default: return unexpected("a truth value", n);
  }
}

Result<std::string> toText(const ConfigNode& n) {
  switch (n.kind) {
    case ConfigNode::Kind::Text: return n.text;
    case ConfigNode::Kind::Int: return std::to_string(n.integer);
    case ConfigNode::Kind::Float: return plainDecimal(n.number);
    case ConfigNode::Kind::Bool: return std::string(n.boolean ? "1" : "0");
    default: return unexpected("text", n);
  }
}

namespace {

// The pointer is never read; its type picks the overload, as a return type alone cannot.
Result<int64_t> convert(const ConfigNode& n, int64_t*) { return toInteger(n); }
Result<bool> convert(const ConfigNode& n, bool*) { return toTruth(n); }
Result<std::string> convert(const ConfigNode& n, std::string*) { return toText(n); }

}  // namespace

void FieldReader::fail(const char* name, const std::string& message) {
  // Gives messages such as "'Database.Port': expected an integer, got a map of keys".
  if (status_.ok()) status_ = Status::Error("'" + prefix_ + name + "': " + message);
}

template <class T>
std::optional<T> FieldReader::value(const char* name) {
  const ConfigNode* n = map_.find(name);
  // An absent key and an earlier error look alike to the caller; only the shared status tells them
  // apart.
  if (!n || !status_.ok()) return std::nullopt;
  auto v = convert(*n, static_cast<T*>(nullptr));
  if (!v.ok()) {
    fail(name, v.status().message());
    return std::nullopt;
  }
  return std::move(v.value());
}

// The template's body is in this file, so a new field type needs a convert overload and an
// instantiation here.
template std::optional<std::string> FieldReader::value<std::string>(const char*);
template std::optional<int64_t> FieldReader::value<int64_t>(const char*);
template std::optional<bool> FieldReader::value<bool>(const char*);

std::optional<FieldReader> FieldReader::section(const char* name) {
  const ConfigNode* n = map_.find(name);
  if (!n || !status_.ok()) return std::nullopt;
  if (n->kind != ConfigNode::Kind::Map) {
    fail(name, unexpected("a map of keys", *n).message());
    return std::nullopt;
  }
  return FieldReader(*n, prefix_ + name + ".", status_);
}

namespace {

// Whether a default column names a value.
constexpr bool hasDefault(std::nullopt_t) { return false; }
template <class V>
constexpr bool hasDefault(const V&) {
  return true;
}

// Whether a section whose defaults are those of mode `from` (absent: of
// every mode) takes them in a file of mode `mode`.
bool takesDefaults(std::optional<RelayMode> from, std::optional<RelayMode> mode) {
  return !from || from == mode;
}

// A section that is always there.
template <class S, class F>
void readSection(FieldReader& parent, const char* name, S& section, bool, F readFields) {
  if (auto r = parent.section(name)) readFields(*r, section);
}

// A section given in the file comes into being even when empty, and so does
// one whose defaults apply.
template <class S, class F>
void readSection(FieldReader& parent, const char* name, std::optional<S>& section, bool defaulted,
                 F readFields) {
  auto r = parent.section(name);
  if (r || defaulted) section.emplace();
  if (r) readFields(*r, *section);
}

#define TANDREL_READ_FIELD(type, name, ...) r.read(#name, record.name);
#define TANDREL_CLEAR_FIELD(type, name, ...) record.name = type{};
#define TANDREL_OR_HAS_DEFAULT(type, name, byDefault, ...) || hasDefault(byDefault)

void readRootFields(FieldReader& r, TandrelConfigNew& record) {
  TANDREL_ROOT_FIELDS(TANDREL_READ_FIELD)
}

}  // namespace

Result<TandrelConfigNew> decodeConfig(const ConfigNode& root) {
  TandrelConfigNew cfg;
  Status status;
  FieldReader top(root, "", status);
  readRootFields(top, cfg);
  std::optional<RelayMode> mode = relayMode(cfg.Mode);
  // A section whose defaults are not the file's mode's starts empty.
#define TANDREL_READ_SECTION(name, type, fields, defaultsFrom)                            \
  {                                                                                       \
    bool defaults = takesDefaults(defaultsFrom, mode);                                    \
    readSection(top, #name, cfg.name, defaults && (false fields(TANDREL_OR_HAS_DEFAULT)), \
                [defaults](FieldReader& r, auto& record) {                                \
                  if (!defaults) {                                                        \
                    fields(TANDREL_CLEAR_FIELD)                                           \
                  }                                                                       \
                  fields(TANDREL_READ_FIELD)                                              \
                });                                                                       \
  }
  TANDREL_SECTIONS(TANDREL_READ_SECTION)
#undef TANDREL_READ_SECTION
  if (!status.ok()) return status;
  return cfg;
}

#undef TANDREL_READ_FIELD
#undef TANDREL_CLEAR_FIELD
#undef TANDREL_OR_HAS_DEFAULT

}  // namespace tandrel
