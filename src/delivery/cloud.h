// What the send workers and the heartbeat share about reaching the cloud
// service: every URL of it is built here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"
#include "config/config.h"
#include "config/endpoint.h"

namespace tandrel {

// The endpoint deliveries to `cloud` go to, decoded once by each of its
// users at its start. The start-up's checkSendSettings refuses any text but
// the two names; a record that has not passed it (one made in code) goes to
// dispatch.
Endpoint deliveryEndpoint(const TandrelConfigCloud& cloud);

// "[ERROR - 10] ..." when Cloud.HTTPProxyURL is present and no URL, after
// `announce`, the line of whoever would have used it.
Status checkProxy(const TandrelConfigCloud& cloud, std::string_view announce);

// Cloud.HTTPProxyURL when present, after logging `announce`. checkProxy has
// passed it at start-up.
std::optional<std::string> configuredProxy(const TandrelConfigCloud& cloud,
                                           std::string_view announce);

// Where call data is delivered:
// https://<Server>/api/2.2/dispatch/<DestinationId>?providerToken=<token>.
std::string dispatchUrl(const TandrelConfigCloud& cloud);
// Where vehicle positions are delivered: https://<Server>/api/2.2/external/avl/<token>.
std::string avlUrl(const TandrelConfigCloud& cloud);
// Where the heartbeat goes: https://<Server>/api/2.2/services/tandrel/<token>.
std::string heartbeatUrl(const TandrelConfigCloud& cloud);

// The acknowledgement WebSocket of `server` (a host, with a port when not
// 443): wss://<server>/api/2.2/ws, the token form-encoded in apiKey.
std::string ackWebSocketUrl(std::string_view server, std::string_view token);

}  // namespace tandrel
