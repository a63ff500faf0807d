// Splitting an address written as a host and an optional port: the one
// splitter behind the database settings, the proxy of the environment and
// the WebSocket's server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"

namespace tandrel {

struct HostPort {
  std::string host;  // an IPv6 address without its brackets
  std::optional<uint16_t> port;
};

// "host", "host:port", "[v6]" or "[v6]:port"; a text with more than one
// colon and no brackets is an IPv6 address without a port ("fe80::1"). The
// host may be empty and the port 0 (a client's "default"): servers to
// connect to go through serverAddress.
Result<HostPort> splitHostPort(std::string_view address);

struct ServerAddress {
  std::string host;  // an IPv6 address without its brackets
  uint16_t port = 0;
};

// A server to connect to: as splitHostPort, but the host must be there, an
// IPv6 address in brackets, and the port 1 to 65535 (`defaultPort` when
// none is given).
Result<ServerAddress> serverAddress(std::string_view authority, uint16_t defaultPort);

// The address TANDREL_METRICS_LISTEN names: "host:port", or a port alone
// for the loopback address. Absent when unset or empty.
std::optional<std::string> metricsAddress(const char* variable);

}  // namespace tandrel
