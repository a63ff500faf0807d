// The HTTPS proxy that the process environment names, read as libcurl
// reads it, so every TLS client of the relay that follows the environment
// takes the same way out.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"
#include "net/host_port.h"

namespace tandrel {

struct ProxyServer {
  ServerAddress address;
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
