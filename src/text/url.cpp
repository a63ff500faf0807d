#include "text/url.h"

#include <arpa/inet.h>

#include "text/utf8.h"

namespace tandrel {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool in(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }

bool validEscapes(std::string_view s) { return percentDecode(s).has_value(); }

bool validUserinfo(std::string_view s) {
  for (char c : s) {
    if (!isAlpha(c) && !isDigit(c) && !in(c, "-._:~!$&'()*+,;=%@")) return false;
  }
  return validEscapes(s);
}

// ":" followed by digits, or nothing.
bool validOptionalPort(std::string_view p) {
  if (p.empty()) return true;
  if (p[0] != ':') return false;
  for (char c : p.substr(1)) {
    if (!isDigit(c)) return false;
  }
  return true;
}

bool validHostChars(std::string_view h) {
  for (char c : h) {
    bool ok = static_cast<unsigned char>(c) >= 0x80 || isAlpha(c) || isDigit(c) ||
              in(c, "-._~!$&'()*+,;=:[]<>\"%");
    if (!ok) return false;
  }
  return validEscapes(h);
}

bool validHost(std::string_view h) {
  std::string_view port;
  if (!h.empty() && h[0] == '[') {
    size_t close = h.find(']');
    if (close == std::string_view::npos) return false;
    port = h.substr(close + 1);
  } else if (size_t colon = h.rfind(':'); colon != std::string_view::npos) {
    port = h.substr(colon);
  }
  return validOptionalPort(port) && validHostChars(h.substr(0, h.size() - port.size()));
}

// The scheme before the first ":", when the text starts with one.
std::optional<std::string_view> scheme(std::string_view s, bool& bad) {
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (isAlpha(c)) continue;
    if (isDigit(c) || in(c, "+-.")) {
      if (i == 0) return std::nullopt;
      continue;
    }
    if (c == ':') {
      bad = i == 0;
      return i == 0 ? std::nullopt : std::optional(s.substr(0, i));
    }
    return std::nullopt;
  }
  return std::nullopt;
}

bool parseAuthority(std::string_view authority, UrlParts& u) {
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    u.userinfo = authority.substr(0, at);
    if (!validUserinfo(u.userinfo)) return false;
    authority.remove_prefix(at + 1);
  }
  u.host = authority;
  return validHost(authority);
}

// --- the shape of Cloud.HTTPProxyURL ------------------------------------------

// Length of one host-name character at s[i], or 0.
size_t labelChar(std::string_view s, size_t i) {
  char c = s[i];
  if (isAlpha(c) || isDigit(c) || c == '-' || c == '_') return 1;
  if (static_cast<unsigned char>(c) < 0x80) return 0;
  size_t len = validUtf8Length(s, i);
  return len == 0 || isUnicodeSpace(decodeUtf8(s, i, len)) ? 0 : len;
}

// Dot-separated labels with one optional trailing dot; the end, or npos.
size_t hostName(std::string_view s, size_t i) {
  bool any = false;
  for (;;) {
    size_t start = i;
    while (i < s.size()) {
      size_t len = labelChar(s, i);
      if (len == 0) break;
      i += len;
    }
    if (i == start) return any ? i : std::string_view::npos;  // after a trailing dot
    any = true;
    if (i == s.size() || s[i] != '.') return i;
    ++i;
  }
}

size_t ipv6Literal(std::string_view s, size_t i) {
  size_t close = s.find(']', i);
  if (close == std::string_view::npos) return std::string_view::npos;
  std::string inner(s.substr(i + 1, close - i - 1));
  in6_addr addr;
  return inet_pton(AF_INET6, inner.c_str(), &addr) == 1 ? close + 1 : std::string_view::npos;
}

bool hostPortRest(std::string_view s, size_t i) {
  if (i >= s.size()) return false;
  i = s[i] == '[' ? ipv6Literal(s, i) : hostName(s, i);
  if (i == std::string_view::npos) return false;
  if (i < s.size() && s[i] == ':') {
    size_t start = ++i;
    while (i < s.size() && isDigit(s[i])) ++i;
    if (i == start || i - start > 5) return false;
  }
  if (i == s.size()) return true;
  if (!in(s[i], "/?#")) return false;
  for (; i < s.size(); ++i) {
    if (isSpace(s[i])) return false;
  }
  return true;
}

// [userinfo@] then host: tries every "@" that ends a run without white space.
bool afterScheme(std::string_view s, size_t i) {
  if (hostPortRest(s, i)) return true;
  for (size_t j = i; j < s.size() && !isSpace(s[j]); ++j) {
    if (s[j] == '@' && j > i && hostPortRest(s, j + 1)) return true;
  }
  return false;
}

bool matchesShape(std::string_view s) {
  for (std::string_view sc :
       {"ftp://", "tcp://", "udp://", "ws://", "wss://", "http://", "https://"}) {
    if (s.substr(0, sc.size()) == sc && afterScheme(s, sc.size())) return true;
  }
  return afterScheme(s, 0);
}

struct UserInfo {
  size_t start = 0;  // where the user information begins
  size_t end = 0;    // the position of its "@"
};

std::optional<UserInfo> findUserInfo(std::string_view url) {
  size_t scheme = url.find("://");
  size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  size_t authorityEnd = url.find_first_of("/?#", start);
  std::string_view authority =
      url.substr(start, authorityEnd == std::string_view::npos ? std::string_view::npos
                                                               : authorityEnd - start);
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  return UserInfo{start, start + at};
}

std::optional<size_t> passwordStart(std::string_view url, const UserInfo& ui) {
  size_t colon = url.substr(ui.start, ui.end - ui.start).find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return ui.start + colon + 1;
}

}  // namespace

std::optional<UrlParts> parseUrl(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
  }
  size_t hash = s.find('#');
  if (hash != std::string_view::npos) {
    if (!validEscapes(s.substr(hash + 1))) return std::nullopt;
    s = s.substr(0, hash);
  }
  UrlParts u;
  bool bad = false;
  if (auto sc = scheme(s, bad)) {
    u.scheme = *sc;
    s.remove_prefix(sc->size() + 1);
  }
  if (bad) return std::nullopt;
  s = s.substr(0, s.find('?'));
  if (s.empty() || s[0] != '/') {
    if (!u.scheme.empty()) return u;  // opaque, like mailto:x
    if (s.substr(0, s.find('/')).find(':') != std::string_view::npos) return std::nullopt;
  }
  if ((!u.scheme.empty() || s.substr(0, 3) != "///") && s.substr(0, 2) == "//") {
    size_t end = s.find('/', 2);
    std::string_view authority = s.substr(2, end == std::string_view::npos ? end : end - 2);
    if (!parseAuthority(authority, u)) return std::nullopt;
    s = end == std::string_view::npos ? std::string_view() : s.substr(end);
  }
  if (!validEscapes(s)) return std::nullopt;
  u.path = s;
  return u;
}

bool isValidUrl(std::string_view s) {
  if (utf8Width(s) >= 2083 || s.size() < 4 || s[0] == '.') return false;
  std::string forParsing(s);
  if (s.find(':') != std::string_view::npos && s.find("://") == std::string_view::npos) {
    forParsing = "http://" + forParsing;
  }
  auto u = parseUrl(forParsing);
  if (!u || (!u->host.empty() && u->host[0] == '.')) return false;
  if (u->host.empty() && !u->path.empty() && u->path.find('.') == std::string::npos) return false;
  return matchesShape(s);
}

std::optional<std::string> urlPassword(std::string_view url) {
  auto ui = findUserInfo(url);
  if (!ui) return std::nullopt;
  auto start = passwordStart(url, *ui);
  if (!start) return std::nullopt;
  return std::string(url.substr(*start, ui->end - *start));
}

std::string maskUrlPassword(std::string_view url) {
  std::string out(url);
  auto ui = findUserInfo(url);
  if (!ui) return out;
  auto start = passwordStart(url, *ui);
  if (!start) return out;
  out.replace(*start, ui->end - *start, "****");
  return out;
}

std::optional<std::string> percentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::string formEncode(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (isAlpha(c) || isDigit(c) || in(c, "-_.~")) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace tandrel
