// URL texts: the syntax check of the proxy setting, the password in a
// URL, and percent coding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tandrel {

struct UrlParts {
  std::string scheme;
  std::string userinfo;
  std::string host;  // with its port, as written ("proxy:3128", "[::1]:80")
  std::string path;
};

// Splits `s` by the generic URL syntax (RFC 3986) as leniently as common
// URL libraries do. Fails on control characters, a missing scheme before
// ":", a colon in the first segment of a relative path, bad user
// information, bad host characters, a port that is not digits, and bad
// percent escapes. A URL like "mailto:x" (no "//") has no host and no path.
std::optional<UrlParts> parseUrl(std::string_view s);

// The check of Cloud.HTTPProxyURL for a non-empty value: shorter than 2083
// characters, at least 4 bytes, parses (with "http://" in front when it has
// ":" but no "://"), and has the shape [scheme://][userinfo@]host[.][:port]
// [/?#rest] with scheme one of ftp tcp udp ws wss http https and host an
// IPv6 address in brackets or dot-separated labels of letters (any
// non-ASCII letter too), digits, "-" and "_" (IPv4 addresses included).
bool isValidUrl(std::string_view s);

// The password in a URL's user information, when there is one.
std::optional<std::string> urlPassword(std::string_view url);
// The URL with the password of its user information replaced by "****".
std::string maskUrlPassword(std::string_view url);

// `s` with every "%XX" escape replaced by its byte ("+" stays "+"); absent
// when an escape is cut short or not hexadecimal.
std::optional<std::string> percentDecode(std::string_view s);

// application/x-www-form-urlencoded: letters, digits and -_.~ stay, a space
// becomes "+", every other byte "%XX".
std::string formEncode(std::string_view text);

}  // namespace tandrel
