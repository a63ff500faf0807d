/*
 * Turns address text into a host and a port. splitHostPort cuts at the brackets or at a lone colon
 * and gives the port text to portNumber. serverAddress runs the same split, then refuses results
 * without a usable host or port and fills in the default port; it swaps the splitter's error for a
 * fixed text, because that error can quote the input. metricsAddress stands apart and only
 * completes a bare port.
 */
#include "net/host_port.h"

#include <algorithm>
#include <charconv>

namespace tandrel {

namespace {

Result<uint16_t> portNumber(std::string_view text) {
  unsigned port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  // from_chars stops at the first character that is no digit: "44x" yields 44 with `end` short of
  // the text. The wide `port` lets 65536 parse and fail the range check instead of wrapping to 0.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || port > 65535) {
    return Status::Error("invalid port \"" + std::string(text) + "\"");
  }
  return static_cast<uint16_t>(port);
}

}  // namespace

Result<HostPort> splitHostPort(std::string_view address) {
  HostPort hp;
  std::string_view port;
  if (!address.empty() && address.front() == '[') {
    size_t close = address.find(']');
    if (close == std::string_view::npos) return Status::Error("missing ']' in address");
    // For "[::1]:8443" `close` is 4, so three characters from index 1 give "::1".
    hp.host = address.substr(1, close - 1);
    std::string_view rest = address.substr(close + 1);
    if (rest.empty()) return hp;
    if (rest.front() != ':') return Status::Error("invalid port \"" + std::string(rest) + "\"");
    port = rest.substr(1);
  } else {
    size_t colon = address.find(':');
    if (colon == std::string_view::npos || std::count(address.begin(), address.end(), ':') > 1) {
      hp.host = address;
      return hp;
    }
    hp.host = address.substr(0, colon);
    port = address.substr(colon + 1);
  }
  auto number = portNumber(port);
  if (!number.ok()) return number.status();
  hp.port = number.value();
  return hp;
}

Result<ServerAddress> serverAddress(std::string_view authority, uint16_t defaultPort) {
  // The texts quote nothing of `authority`: a proxy's may hold a password
  // typed in the wrong place.
  auto hp = splitHostPort(authority);
  if (!hp.ok()) {
    bool unclosed = authority.starts_with('[') && authority.find(']') == std::string_view::npos;
    return Status::Error(unclosed ? "missing ']' in address" : "invalid port");
  }
  if (hp.value().host.empty()) return Status::Error("missing host name");
  if (!authority.starts_with('[') && hp.value().host.find(':') != std::string::npos)
    return Status::Error("an IPv6 address needs brackets");
  // An absent port does not compare equal to 0, so only a written 0 fails here.
  if (hp.value().port == 0) return Status::Error("invalid port");
  return ServerAddress{hp.value().host, hp.value().port.value_or(defaultPort)};
}

std::optional<std::string> metricsAddress(const char* variable) {
  if (variable == nullptr || *variable == '\0') return std::nullopt;
  std::string address = variable;
  if (address.find(':') == std::string::npos) address = "127.0.0.1:" + address;
  return address;
}

}  // namespace tandrel
