#include "net/proxy_env.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstdlib>
#include <cstring>

#include "text/text.h"
#include "text/url.h"
#include "text/utf8.h"

namespace tandrel {

namespace {

// An IP address in network byte order: 4 or 16 bytes.
struct IpAddress {
  unsigned char bytes[16];
  int size = 0;
};

std::optional<IpAddress> parseIp(std::string_view text) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    text = text.substr(1, text.size() - 2);
  }
  std::string s(text);
  IpAddress ip;
  if (inet_pton(AF_INET, s.c_str(), ip.bytes) == 1) {
    ip.size = 4;
    return ip;
  }
  if (inet_pton(AF_INET6, s.c_str(), ip.bytes) == 1) {
    ip.size = 16;
    return ip;
  }
  return std::nullopt;
}

// `entry` is an address or an address with a prefix length ("10.0.0.0/8").
bool ipMatches(const IpAddress& host, std::string_view entry) {
  int bits = host.size * 8;
  if (auto slash = entry.find('/'); slash != std::string_view::npos) {
    std::string_view len = entry.substr(slash + 1);
    auto [end, ec] = std::from_chars(len.data(), len.data() + len.size(), bits);
    if (ec != std::errc() || end != len.data() + len.size() || bits < 0 || bits > host.size * 8) {
      return false;
    }
    entry = entry.substr(0, slash);
  }
  auto net = parseIp(entry);
  if (!net || net->size != host.size) return false;
  int whole = bits / 8, rest = bits % 8;
  if (std::memcmp(net->bytes, host.bytes, whole) != 0) return false;
  if (rest == 0) return true;
  unsigned char mask = static_cast<unsigned char>(0xff << (8 - rest));
  return (net->bytes[whole] & mask) == (host.bytes[whole] & mask);
}

std::optional<std::string> firstSet(const char* lower, const char* upper) {
  for (const char* name : {lower, upper}) {
    const char* v = std::getenv(name);
    if (v && *v) return std::string(v);
  }
  return std::nullopt;
}

}  // namespace

Result<ProxyServer> parseProxyUrl(std::string_view url) {
  ProxyServer proxy;
  if (size_t scheme = url.find("://"); scheme != std::string_view::npos) {
    if (!equalsIgnoringAsciiCase(url.substr(0, scheme), "http")) {
      return Status::Error("proxy scheme \"" + std::string(url.substr(0, scheme)) +
                           "\" is not supported (only http)");
    }
    url.remove_prefix(scheme + 3);
  }
  url = url.substr(0, url.find_first_of("/?#"));
  if (size_t at = url.rfind('@'); at != std::string_view::npos) {
    std::string_view info = url.substr(0, at);
    size_t colon = info.find(':');
    auto user = percentDecode(info.substr(0, colon));
    if (!user) return Status::Error("invalid proxy user information");
    proxy.user = *user;
    if (colon != std::string_view::npos) {
      auto password = percentDecode(info.substr(colon + 1));
      if (!password) return Status::Error("invalid proxy user information");
      proxy.password = *password;
    }
    url.remove_prefix(at + 1);
  }
  auto address = serverAddress(url, 1080);
  if (!address.ok()) return Status::Error("invalid proxy address: " + address.status().message());
  proxy.address = address.value();
  return proxy;
}

bool noProxyExempts(std::string_view noProxy, std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  auto hostIp = parseIp(host);
  while (!noProxy.empty()) {
    size_t comma = noProxy.find(',');
    std::string_view entry = trim(noProxy.substr(0, comma));
    noProxy = comma == std::string_view::npos ? std::string_view() : noProxy.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (hostIp) {
      if (ipMatches(*hostIp, entry)) return true;
      continue;
    }
    if (entry.front() == '.') entry.remove_prefix(1);
    if (!entry.empty() && entry.back() == '.') entry.remove_suffix(1);
    if (entry.empty()) continue;
    if (equalsIgnoringAsciiCase(host, entry)) return true;
    if (host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.' &&
        equalsIgnoringAsciiCase(host.substr(host.size() - entry.size()), entry)) {
      return true;
    }
  }
  return false;
}

Result<std::optional<ProxyServer>> environmentHttpsProxy(std::string_view host) {
  auto url = firstSet("https_proxy", "HTTPS_PROXY");
  if (!url) return std::optional<ProxyServer>();
  if (auto noProxy = firstSet("no_proxy", "NO_PROXY"); noProxy && noProxyExempts(*noProxy, host)) {
    return std::optional<ProxyServer>();
  }
  auto proxy = parseProxyUrl(*url);
  if (!proxy.ok()) return proxy.status();
  return std::optional<ProxyServer>(proxy.value());
}

}  // namespace tandrel
