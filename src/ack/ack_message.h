// The messages of the cloud service's acknowledgement WebSocket: the
// subscription the relay sends, and the station acknowledgements it reads.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tandrel {

// One usable station acknowledgement.
struct AckEvent {
  std::string IncidentID;  // the Flex incident number, as received
  std::string Unit;        // upper case; empty when the message names no unit
  std::string Station;     // upper case; "N/A" when the message names none
  std::string Status;      // as received, never "pending"
};

// What one message may cost: longer ones are thrown away unread, deeper
// ones before they are parsed. No real message comes near either.
inline constexpr size_t kMaxAckMessageBytes = size_t{1} << 20;
inline constexpr int kMaxAckMessageDepth = 64;

// Sent once after every connect, line feed included.
inline constexpr std::string_view kAckSubscription =
    "{\"id\":0,\"topic\":\"scu-acks\",\"type\":0,\"version\":0}\n";

// The acknowledgement a message carries, if any. Member names match in any
// letter case and unknown members are ignored; a member of the wrong JSON
// type spoils the message. Every message that is not passed on is logged
// here: unreadable ones at error level, other topics only at debug level,
// "pending" acknowledgements at info level.
std::optional<AckEvent> ackFromMessage(std::string_view text);

}  // namespace tandrel
