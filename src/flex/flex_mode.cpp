#include "flex/flex_mode.h"

#include "base/log.h"
#include "delivery/state_directory.h"
#include "flex/flex_watcher.h"

namespace tandrel {

namespace {

// What flex mode keeps while it runs.
struct FlexMode : RunningMode {
  std::unique_ptr<PendingComments> comments;  // null when comments are off
  std::unique_ptr<RunningMode> watch;
};

}  // namespace

Result<std::unique_ptr<RunningMode>> startFlexMode(const TandrelConfigNew& cfg, ModeHost host,
                                                   const FlexCommentProducer& startProducer) {
  if (Status st = takeStateDirectory(host.progress); !st.ok()) return st;
  auto mode = std::make_unique<FlexMode>();
  if (cfg.Flex->EnableComments.value_or(false)) {
    tlog::info("Starting Varnel Station WebSocket connection for submitting to Flex...");
    mode->comments = startFlexCommentSubmitter(cfg, startProducer, host.threads, host.progress);
  } else {
    tlog::info("Flex comment submission disabled");
  }
  auto watch = flexWatcher(cfg, host);
  if (!watch.ok()) return watch.status();
  mode->watch = std::move(watch.value());
  mode->nothingToRun = !mode->watch;
  return std::unique_ptr<RunningMode>(std::move(mode));
}

}  // namespace tandrel
