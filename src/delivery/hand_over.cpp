#include "delivery/hand_over.h"

#include <string>
#include <utility>

#include "delivery/payload.h"

namespace tandrel {

namespace {

void keepUntaken(Spool& spool, WorkerData item) {
  const bool kept = item.DataFile
                        ? spool.keep(item, streamedBody(item, spool.endpoint(), payloadTime()))
                        : spool.keep(item, takeBody(item, spool.endpoint()));
  if (kept && item.Settle) item.Settle(Delivery::Kept, 0);
}

}  // namespace

void handOver(SendChannel& ch, Spool* spool, WorkerData item, std::stop_token stop,
              std::optional<std::chrono::nanoseconds> spoolFirst) {
  if (spool && spoolFirst && spool->admit(item)) {
    // Settling it as Kept leaves it to the spool, untried.
    if (auto back = ch.putFor(std::move(item), *spoolFirst, stop)) back->Settle(Delivery::Kept, 0);
    return;
  }
  auto back = ch.put(std::move(item), stop);
  if (back && spool) keepUntaken(*spool, std::move(*back));
}

}  // namespace tandrel
