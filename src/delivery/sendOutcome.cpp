#include "delivery/sendOutcome.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/log.h"

namespace {

// "remove /x: no such file or directory", the form operators know.
std::string removeError(const std::string& path, int err) {
  std::string reason = std::strerror(err);
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return "remove " + path + ": " + reason;
}

}  // namespace

Status classifyStatus(long status) {
  if (status < 400) {
    tlog::info("Sent with HTTP code: {}", status);
    return Status();
  }
  if (status < 500) {
    return Status::Stop(Status::Error(fmt::format("[ERROR - 13] Aborting due to client error: {}", status)));
  }
  std::string text = fmt::format("[ERROR - 12] Retrying due to server error: {}", status);
  tlog::error(text);
  return Status::Error(text);
}

void settleFile(const WorkerData& item, bool delivered) {
  if (item.Keep) return;
  if (!delivered) {
    tlog::error("[ERROR - 14] Delivery failed, keeping {}", item.Path);
    return;
  }
  tlog::info("Removing {}", item.Path);
  if (std::remove(item.Path.c_str()) != 0) {
    tlog::error("[ERROR - 14] Unable to remove {} - {}", item.Path, removeError(item.Path, errno));
  }
}
