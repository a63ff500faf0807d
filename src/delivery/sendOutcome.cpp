/*
 * Sorts an HTTP status into delivered, refused for good or worth another attempt, and removes or
 * keeps an item's file once its delivery has ended.
 */
#include "delivery/sendOutcome.h"

#include "platform/files.h"
#include "platform/log.h"

Status classifyStatus(long status) {
  if (status < 400) {
    tlog::info("Sent with HTTP code: {}", status);
    return Status();
  }
  if (status < 500) {
    return Status::Stop(
        Status::Error(fmt::format("[ERROR - 13] Aborting due to client error: {}", status)));
  }
  std::string text = fmt::format("[ERROR - 12] Retrying due to server error: {}", status);
  tlog::error(text);
  return Status::Error(text);
}

void settleFile(const WorkerData& item, bool delivered) {
  // Comes first: such an item's file stays whatever the outcome, and nothing is logged.
  if (item.Keep) return;
  if (!delivered) {
    tlog::error("[ERROR - 14] Delivery failed, keeping {}", item.Path);
    return;
  }
  tlog::info("Removing {}", item.Path);
  // A failed removal is only logged; the caller is not told.
  if (Status st = removePath(item.Path); !st.ok()) {
    tlog::error("[ERROR - 14] Unable to remove {} - {}", item.Path, st.message());
  }
}
