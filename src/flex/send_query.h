// One exchange with the Flex DataExchange server: a length-prefixed request,
// a one-byte acknowledgement, a length-prefixed response, over a connection
// of its own. Safe to call from several threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/ending.h"
#include "base/status.h"
#include "config/config.h"

namespace tandrel {

// The largest response accepted; a longer (or negative) length fails the
// exchange before any buffer is taken for it.
inline constexpr int64_t kMaxDexResponse = int64_t{64} << 20;

// One exchange as the poll loop and the comment submitter see it: the
// request in, the response (or the failure) out.
using DexExchange = std::function<Result<std::string>(std::string_view request)>;

// Sends `request` and returns the response bytes (possibly empty), or the
// error of the step that failed. Connecting and every later phase each have
// Flex.SocketTimeout seconds. The request phase is retried on the same
// connection; the response phase never is. A connection that cannot be
// opened (refused, unreachable, a name that does not resolve) is logged as
// "[ERROR - 37] Error opening Flex connection: ..." and fails the exchange
// like any other step; with `endWhenUnopened` (the poll loop's exchange) it
// ends the relay at once with that line and status 255 instead, so that
// the service manager starts it again.
Result<std::string> sendQuery(const TandrelConfigFlexMode& flex, std::string_view request,
                              const EndRelay& endWhenUnopened = nullptr);

}  // namespace tandrel
