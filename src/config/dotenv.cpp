#include "config/dotenv.h"

#include <algorithm>
#include <string>

#include "config/readers.h"
#include "text/text.h"

namespace tandrel {

namespace {

// The key is not repeated: a line whose "=" is misplaced may hold a value
// there, such as a password.
const char* const kInvalidKey =
    "invalid key (expected letters, digits, \"_\" and \"-\", in parts joined by \".\")";

// Rejecting leading, trailing and doubled points means setPath never meets an empty key part.
bool validKey(std::string_view key) {
  if (key.empty() || key.front() == '.' || key.back() == '.' || key.find("..") != key.npos)
    return false;
  for (char c : key) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// After a closing quote only blanks and a comment may follow.
Status checkTail(std::string_view tail) {
  tail = trim(tail);
  if (!tail.empty() && tail.front() != '#')
    return Status::Error("unexpected text after the quoted value");
  return Status();
}

// The default covers the quote and the backslash, which stand for themselves.
char unescape(char c) {
  switch (c) {
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return c;
  }
}

// `s` starts just after the opening double quote.
Result<std::string> doubleQuoted(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '"') {
      Status tail = checkTail(s.substr(i + 1));
      if (!tail.ok()) return tail;
      return out;
    }
    // A backslash before any other character is kept, so \d stays two characters. The bounds check
    // lets a final backslash be copied before the value is reported as unterminated.
    if (s[i] == '\\' && i + 1 < s.size() && std::string_view("nrt\"\\").find(s[i + 1]) != s.npos) {
      out += unescape(s[++i]);
    } else {
      out += s[i];
    }
  }
  return Status::Error("unterminated quoted value");
}

// `s` starts just after the opening single quote.
Result<std::string> singleQuoted(std::string_view s) {
  // The first single quote closes the value, since nothing can escape one here.
  size_t close = s.find('\'');
  if (close == s.npos) return Status::Error("unterminated quoted value");
  Status tail = checkTail(s.substr(close + 1));
  if (!tail.ok()) return tail;
  return std::string(s.substr(0, close));
}

std::string unquoted(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    // A # inside a word is data: a#b stays whole, while a #b gives a. Testing i == 0 first keeps
    // s[i - 1] in range.
    if (s[i] == '#' && (i == 0 || s[i - 1] == ' ' || s[i - 1] == '\t')) {
      s = s.substr(0, i);
      break;
    }
  }
  return std::string(trim(s));
}

Result<std::string> value(std::string_view s) {
  if (!s.empty() && s.front() == '"') return doubleQuoted(s.substr(1));
  if (!s.empty() && s.front() == '\'') return singleQuoted(s.substr(1));
  return unquoted(s);
}

// "Cloud.Server" goes to the member Server of the map Cloud.
void setPath(ConfigNode& root, std::string_view key, std::string text) {
  ConfigNode* node = &root;
  size_t dot;
  while ((dot = key.find('.')) != key.npos) {
    ConfigNode* next = node->find(key.substr(0, dot));
    // A section name that already holds text is replaced by a map: after A=1, the line A.B=2 drops
    // the 1.
    if (!next || next->kind != ConfigNode::Kind::Map)
      next = &node->set(key.substr(0, dot), ConfigNode());
    node = next;
    key.remove_prefix(dot + 1);
  }
  node->set(key, ConfigNode::Text(std::move(text)));
}

Status readLine(ConfigNode& root, std::string_view line) {
  line = trim(line);
  if (line.empty() || line.front() == '#') return Status();
  if (line.rfind("export ", 0) == 0) line = trim(line.substr(7));
  size_t eq = line.find('=');
  if (eq == line.npos) return Status::Error("expected KEY=value");
  std::string_view key = trim(line.substr(0, eq));
  if (!validKey(key)) return Status::Error(kInvalidKey);
  // "a.b" is a member of the section a: the key's parts are its levels.
  if (std::count(key.begin(), key.end(), '.') >= kMaxConfigDepth) return Status::Error(kTooDeep);
  auto v = value(trim(line.substr(eq + 1)));
  if (!v.ok()) return v.status();
  setPath(root, key, std::move(v.value()));
  return Status();
}

}  // namespace

Result<ConfigNode> readDotenv(std::string_view text) {
  ConfigNode root;
  size_t lineNo = 0;
  while (!text.empty()) {
    ++lineNo;
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // The last line may lack a newline; clearing text then ends the loop.
    text = nl == text.npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    Status s = readLine(root, line);
    if (!s.ok()) return Status::Error("line " + std::to_string(lineNo) + ": " + s.message());
  }
  return root;
}

}  // namespace tandrel
