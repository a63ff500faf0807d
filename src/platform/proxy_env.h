// Host and port texts, and the HTTPS proxy that the process environment
// names, read as libcurl reads them, so every TLS client of the relay that
// follows the environment takes the same way out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace tandrel {

struct HostPort {
  std::string host;  // an IPv6 literal without its brackets
  uint16_t port = 0;
};

// "host", "host:port", "[v6]" or "[v6]:port"; `defaultPort` when none is given.
Result<HostPort> splitHostPort(std::string_view authority, uint16_t defaultPort);

struct ProxyServer {
  HostPort address;
  // From the URL's user information, percent-decoded; sent as Basic credentials.
  std::optional<std::string> user;
  std::optional<std::string> password;
};

// "http://user:password@host:port", the scheme and the port optional
// (1080 when absent). Error texts never show the user information.
Result<ProxyServer> parseProxyUrl(std::string_view url);

// Whether a no_proxy list ("*", or host names, domains with or without a
// leading point, IP addresses and CIDR ranges, separated by commas) exempts
// `host` from the proxy.
bool noProxyExempts(std::string_view noProxy, std::string_view host);

// The proxy for an HTTPS connection to `host`: https_proxy (else
// HTTPS_PROXY), unless no_proxy (else NO_PROXY) exempts the host. Absent
// when there is none.
Result<std::optional<ProxyServer>> environmentHttpsProxy(std::string_view host);

}  // namespace tandrel
