/*
 * Translates an HTTP status into the terms retry() acts on: ok, a Stop or a plain error.
 */
#include "delivery/send_outcome.h"

#include "config/error_texts.h"
#include "platform/log.h"

namespace tandrel {

Status classifyStatus(long status) {
  if (status < 400) {
    tlog::info("Sent with HTTP code: {}", status);
    return Status();
  }
  if (status < 500) {
    // Not logged here: the text reaches the caller inside the Stop.
    return Status::Stop(Status::Error(fmt::format(kError13ClientError, status)));
  }
  std::string text = fmt::format(kError12ServerError, status);
  tlog::error(text);
  return Status::Error(text);
}

}  // namespace tandrel
