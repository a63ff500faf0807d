#include "config/readers.h"

#include <toml++/toml.h>
#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tandrel {

const char* const kTooDeep = "nested deeper than the limit of 64 levels";
const char* const kTooManyYamlNodes = "aliases expand to more than the limit of 10000 nodes";

namespace {

const char* kNotAMap = "the top level is not a map of keys";

// An integer too large for 64 bits stays text as written: a text field then
// keeps its digits, and an integer field reports it as out of range.
ConfigNode integerOrText(const std::string& written, std::string_view number, int base) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), v, base);
  if (ec != std::errc() || end != number.data() + number.size()) return ConfigNode::Text(written);
  return ConfigNode::Int(v);
}

// --- JSON ---------------------------------------------------------------------

ConfigNode fromJson(const nlohmann::ordered_json& j) {
  using T = nlohmann::ordered_json::value_t;
  switch (j.type()) {
    case T::object: {
      ConfigNode map;
      for (const auto& [key, value] : j.items()) {
        if (!value.is_null()) map.set(key, fromJson(value));
      }
      return map;
    }
    case T::boolean: return ConfigNode::Bool(j.get<bool>());
    case T::number_integer: return ConfigNode::Int(j.get<int64_t>());
    case T::number_unsigned: {
      auto u = j.get<uint64_t>();
      if (u > uint64_t(std::numeric_limits<int64_t>::max()))
        return ConfigNode::Text(std::to_string(u));
      return ConfigNode::Int(int64_t(u));
    }
    case T::number_float: return ConfigNode::Float(j.get<double>());
    case T::string: return ConfigNode::Text(j.get<std::string>());
    default: return ConfigNode::Other("list");
  }
}

// Thrown by the parser callback, which sees every container as it opens,
// to stop before a deep document is built (or freed).
struct JsonTooDeep {};

bool refuseDeepJson(int depth, nlohmann::ordered_json::parse_event_t event,
                    nlohmann::ordered_json&) {
  using E = nlohmann::ordered_json::parse_event_t;
  // `depth` counts the containers around the one opening, so it is one less
  // than the level of the new container.
  if ((event == E::object_start || event == E::array_start) && depth >= kMaxConfigDepth)
    throw JsonTooDeep{};
  return true;
}

// The names the parser gives what it expected, the only text it writes
// after the last token it read.
const char* const kJsonTokenNames[] = {"true literal",
                                       "false literal",
                                       "null literal",
                                       "string literal",
                                       "number literal",
                                       "'['",
                                       "'{'",
                                       "']'",
                                       "'}'",
                                       "':'",
                                       "','",
                                       "end of input",
                                       "'[', '{', or a literal"};

// "[json.exception.parse_error.101] parse error at line 1, column 9: syntax
// error while parsing object - invalid literal; last read: '...'; expected
// '}'" without the library's bracketed identifier and without the text it
// last read, which may be the provider token.
std::string jsonMessage(const std::string& what) {
  size_t close = what.find("] ");
  std::string message = close == std::string::npos ? what : what.substr(close + 2);
  // "number overflow parsing '<the number as written>'": a token may be all digits.
  if (message.starts_with("number overflow parsing '")) return "number overflow";
  const std::string lastRead = "; last read: '";
  size_t read = message.find(lastRead);
  if (read == std::string::npos) return message;
  std::string expected;
  const std::string lead = "'; expected ";
  size_t at = message.rfind(lead);
  if (at != std::string::npos && at >= read + lastRead.size()) {
    std::string name = message.substr(at + lead.size());
    for (const char* known : kJsonTokenNames) {
      if (name == known) expected = "; expected " + name;
    }
  }
  return message.substr(0, read) + expected;
}

// --- TOML ---------------------------------------------------------------------

// Whether a quoted fragment of a message holds one character: a delimiter
// expected, or the one at the reported position (an escape such as \n
// counts as one).
bool oneCharacter(std::string_view s) {
  if (s.size() == 2 && s[0] == '\\') return true;
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n == 1;
}

// toml++ quotes what it read in its messages: the characters it saw, a key,
// a value that is no number. Every quoted fragment longer than one character
// is left out, unless it follows "expected " (the library's own literal);
// the position stays and says where.
std::string withoutQuotedText(std::string_view message) {
  std::string out;
  size_t i = 0;
  while (i < message.size()) {
    size_t open = message.find('\'', i);
    size_t close = open == std::string_view::npos ? open : message.find('\'', open + 1);
    if (close == std::string_view::npos) break;
    out += message.substr(i, open - i);
    std::string_view inside = message.substr(open + 1, close - open - 1);
    bool expected = out.size() >= 9 && out.compare(out.size() - 9, 9, "expected ") == 0;
    out += oneCharacter(inside) || expected ? message.substr(open, close - open + 1)
                                            : "(text left out)";
    i = close + 1;
  }
  out += message.substr(std::min(i, message.size()));
  return out;
}

ConfigNode fromToml(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::table: {
      ConfigNode map;
      for (const auto& [key, value] : *n.as_table()) map.set(key.str(), fromToml(value));
      return map;
    }
    case toml::node_type::string: return ConfigNode::Text(n.as_string()->get());
    case toml::node_type::integer: return ConfigNode::Int(n.as_integer()->get());
    case toml::node_type::floating_point: return ConfigNode::Float(n.as_floating_point()->get());
    case toml::node_type::boolean: return ConfigNode::Bool(n.as_boolean()->get());
    case toml::node_type::array: return ConfigNode::Other("list");
    default: return ConfigNode::Other("date or time");
  }
}

// Index just past the string that starts at s[i] (a quote character): basic
// "..." with backslash escapes, literal '...', and their multi-line forms
// """...""" and '''...'''. An unterminated string runs to the end.
size_t skipTomlString(std::string_view s, size_t i) {
  char q = s[i];
  bool multiLine = s.substr(i, 3) == std::string(3, q);
  size_t j = i + (multiLine ? 3 : 1);
  while (j < s.size()) {
    if (q == '"' && s[j] == '\\') {
      j += 2;
    } else if (s[j] == q && (!multiLine || s.substr(j, 3) == std::string(3, q))) {
      // A multi-line string may end in up to two more quotes ("a""""").
      j += multiLine ? 3 : 1;
      while (multiLine && j < s.size() && s[j] == q) ++j;
      return j;
    } else if (!multiLine && s[j] == '\n') {
      return j;
    } else {
      ++j;
    }
  }
  return s.size();
}

// Whether a TOML document nests deeper than kMaxConfigDepth, found by a
// light scan of the text before the parser builds its tree, which it both
// builds and frees recursively. A table header adds a level per key part
// ("[a.b]" is level 3, "[[a]]" level 3 too: the list and its table), a
// dotted key one per point, and an inline table or an array one each.
// Strings and comments are skipped; the scan is exact for valid documents,
// and the parser reports the invalid ones.
bool tomlTooDeep(std::string_view s) {
  struct Open {
    int depth;   // level of the inline table or array
    bool table;  // an inline table: its members start with a key
  };
  std::vector<Open> open;
  int tableDepth = 1;  // level of the table the current header opened
  int depth = 1;
  bool inKey = true;           // a point separates key parts
  bool statementStart = true;  // only blanks since the end of the last line
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == '#') {
      while (i < s.size() && s[i] != '\n') ++i;
      continue;
    }
    if (c == '"' || c == '\'') {
      i = skipTomlString(s, i);
      statementStart = false;
      continue;
    }
    ++i;
    if (c == ' ' || c == '\t' || c == '\r') continue;
    if (c == '\n') {
      if (open.empty()) {
        depth = tableDepth;
        inKey = statementStart = true;
      }
      continue;
    }
    if (c == '[' && statementStart && open.empty()) {
      bool list = i < s.size() && s[i] == '[';
      int parts = 1;
      while (i < s.size() && s[i] != ']' && s[i] != '\n') {
        if (s[i] == '"' || s[i] == '\'') {
          i = skipTomlString(s, i);
        } else {
          parts += s[i++] == '.';
        }
      }
      tableDepth = depth = 1 + parts + (list ? 1 : 0);
      inKey = statementStart = false;
      if (depth > kMaxConfigDepth) return true;
      continue;
    }
    statementStart = false;
    if (inKey && c == '.') {
      ++depth;
    } else if (inKey && c == '=') {
      inKey = false;
    } else if (c == '{' || c == '[') {
      open.push_back({++depth, c == '{'});
      inKey = c == '{';
    } else if (c == ',' && !open.empty()) {
      depth = open.back().depth;
      inKey = open.back().table;
    } else if ((c == '}' || c == ']') && !open.empty()) {
      open.pop_back();
      depth = open.empty() ? tableDepth : open.back().depth;
      inKey = false;
    }
    if (depth > kMaxConfigDepth) return true;
  }
  return false;
}

// --- YAML ---------------------------------------------------------------------

bool isDec(char c) { return c >= '0' && c <= '9'; }
bool isOct(char c) { return c >= '0' && c <= '7'; }
bool isHexDigit(char c) { return isDec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// At least one character, each passing `pred`.
bool allOf(std::string_view s, bool (*pred)(char)) {
  return !s.empty() && std::all_of(s.begin(), s.end(), pred);
}

std::string_view withoutSign(std::string_view s) {
  return !s.empty() && (s[0] == '-' || s[0] == '+') ? s.substr(1) : s;
}

size_t skipDigits(std::string_view s, size_t i) {
  while (i < s.size() && isDec(s[i])) ++i;
  return i;
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool isCoreFloat(std::string_view s) {
  s = withoutSign(s);
  size_t i = skipDigits(s, 0);
  bool digits = i > 0;
  if (i < s.size() && s[i] == '.') {
    size_t frac = i + 1;
    i = skipDigits(s, frac);
    digits = digits || i > frac;
  }
  if (!digits) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    if (++i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    size_t exponent = i;
    i = skipDigits(s, exponent);
    if (i == exponent) return false;
  }
  return i == s.size();
}

std::optional<ConfigNode> yamlFloat(const std::string& s) {
  std::string_view unsignedPart = withoutSign(s);
  if (unsignedPart == ".inf" || unsignedPart == ".Inf" || unsignedPart == ".INF") {
    return ConfigNode::Float(s[0] == '-' ? -INFINITY : INFINITY);
  }
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return ConfigNode::Float(NAN);
  if (!isCoreFloat(s)) return std::nullopt;
  std::string_view digits = s[0] == '+' ? std::string_view(s).substr(1) : std::string_view(s);
  double v = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), v);
  return ConfigNode::Float(v);
}

// A plain (unquoted, untagged) scalar by the core schema; absent for null.
std::optional<ConfigNode> yamlPlain(const std::string& s) {
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return std::nullopt;
  if (s == "true" || s == "True" || s == "TRUE") return ConfigNode::Bool(true);
  if (s == "false" || s == "False" || s == "FALSE") return ConfigNode::Bool(false);
  std::string_view v = s;
  if (allOf(withoutSign(v), isDec)) return integerOrText(s, v.substr(s[0] == '+' ? 1 : 0), 10);
  if (v.substr(0, 2) == "0o" && allOf(v.substr(2), isOct)) return integerOrText(s, v.substr(2), 8);
  if (v.substr(0, 2) == "0x" && allOf(v.substr(2), isHexDigit))
    return integerOrText(s, v.substr(2), 16);
  if (auto f = yamlFloat(s)) return f;
  return ConfigNode::Text(s);
}

// Quoted scalars carry the tag "!", explicit !!str the full tag; any other
// tag of the core schema is resolved from the text like a plain scalar.
std::optional<ConfigNode> yamlScalar(const YAML::Node& n) {
  const std::string& tag = n.Tag();
  bool plain =
      tag == "?" || (tag.rfind("tag:yaml.org,2002:", 0) == 0 && tag != "tag:yaml.org,2002:str");
  if (!plain) return ConfigNode::Text(n.Scalar());
  return yamlPlain(n.Scalar());
}

// The parser keeps one node for an anchor and all its aliases, but the
// tree built from it copies the node at each alias: a few hundred bytes of
// aliases to aliases expand to billions of nodes. Counts the nodes of the
// expanded document (keys and list items too) up to the limit, and its
// depth, which an alias inside its own anchor makes endless.
Status checkYamlSize(const YAML::Node& n, int depth, size_t& nodes) {
  if (++nodes > kMaxYamlNodes) return Status::Error(kTooManyYamlNodes);
  if (n.IsScalar() || n.IsNull()) return Status();
  if (depth > kMaxConfigDepth) return Status::Error(kTooDeep);
  for (const auto& entry : n) {
    Status s;
    if (n.IsMap()) {
      s = checkYamlSize(entry.first, depth + 1, nodes);
      if (s.ok()) s = checkYamlSize(entry.second, depth + 1, nodes);
    } else {
      s = checkYamlSize(entry, depth + 1, nodes);
    }
    if (!s.ok()) return s;
  }
  return Status();
}

std::optional<ConfigNode> fromYaml(const YAML::Node& n) {
  switch (n.Type()) {
    case YAML::NodeType::Map: {
      ConfigNode map;
      for (const auto& entry : n) {
        if (!entry.first.IsScalar()) continue;  // no field has such a key
        if (auto value = fromYaml(entry.second)) map.set(entry.first.Scalar(), std::move(*value));
      }
      return map;
    }
    case YAML::NodeType::Scalar: return yamlScalar(n);
    case YAML::NodeType::Sequence: return ConfigNode::Other("list");
    default: return std::nullopt;
  }
}

}  // namespace

Result<ConfigNode> readJson(std::string_view text) {
  try {
    auto j = nlohmann::ordered_json::parse(text, refuseDeepJson);
    if (!j.is_object()) return Status::Error(kNotAMap);
    return fromJson(j);
  } catch (const JsonTooDeep&) {
    return Status::Error(kTooDeep);
  } catch (const nlohmann::ordered_json::exception& e) {
    return Status::Error(jsonMessage(e.what()));
  }
}

Result<ConfigNode> readToml(std::string_view text) {
  if (tomlTooDeep(text)) return Status::Error(kTooDeep);
  try {
    toml::table table = toml::parse(text);
    return fromToml(table);
  } catch (const toml::parse_error& e) {
    return Status::Error("line " + std::to_string(e.source().begin.line) + ", column " +
                         std::to_string(e.source().begin.column) + ": " +
                         withoutQuotedText(e.description()));
  }
}

Result<ConfigNode> readYaml(std::string_view text) {
  try {
    YAML::Node root = YAML::Load(std::string(text));
    if (root.IsNull()) return ConfigNode();
    if (!root.IsMap()) return Status::Error(kNotAMap);
    size_t nodes = 0;
    Status size = checkYamlSize(root, 1, nodes);
    if (!size.ok()) return size;
    return *fromYaml(root);
  } catch (const YAML::DeepRecursion&) {
    return Status::Error(kTooDeep);
  } catch (const YAML::Exception& e) {
    return Status::Error("line " + std::to_string(e.mark.line + 1) + ", column " +
                         std::to_string(e.mark.column + 1) + ": " + e.msg);
  }
}

}  // namespace tandrel
