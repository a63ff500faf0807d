// How a poll loop hands an item to the send workers when a spool stands
// behind them (database rows, Flex answers): an item leaves the loop taken
// by a worker or kept on disk.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>

#include "delivery/spool.h"
#include "delivery/workitem.h"

namespace tandrel {

// Hands `item` to a send worker through `ch`, waiting until one takes it.
// One that no worker took before `stop` was requested is kept in `spool`,
// as if its delivery had failed, and settled as Kept; without a spool, or
// when the spool cannot take it, it is left unsettled.
//
// With `spoolFirst` (an item that nothing else keeps: a state of the Flex
// server passes), the item is written to `spool` before its first attempt,
// and when no worker takes it within that time, or before `stop`, it is
// left to the spool to send: the loop goes on. An item that could not be
// written waits for a worker as above.
void handOver(SendChannel& ch, Spool* spool, WorkerData item, std::stop_token stop,
              std::optional<std::chrono::nanoseconds> spoolFirst = std::nullopt);

}  // namespace tandrel
