#include "flex/flex_mode.h"

#include "flex/flex_watcher.h"
#include "platform/log.h"

namespace tandrel {

Status runFlexMode(TandrelConfigNew& cfg, SendChannel& sendChannel,
                   const FlexCommentProducer& startProducer, const EndRelay& end) {
  if (cfg.Flex->EnableComments.value_or(false)) {
    tlog::info("Starting Varnel Station WebSocket connection for submitting to Flex...");
    startFlexCommentSubmitter(cfg, startProducer);
  } else {
    tlog::info("Flex comment submission disabled");
  }
  return flexWatcher(cfg, sendChannel, end);
}

}  // namespace tandrel
