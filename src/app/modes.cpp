#include "app/modes.h"

#include "ack/websocket_worker.h"
#include "database/database_mode.h"
#include "filemode/file_mode.h"
#include "flex/flex_mode.h"

namespace tandrel {

namespace {

// The station acknowledgements feed flex mode's comment submitter.
Result<std::unique_ptr<RunningMode>> startFlexModeWithAcks(const TandrelConfigNew& cfg,
                                                           ModeHost host) {
  return startFlexMode(cfg, host, startAckWorker);
}

// A new mode adds its row here and its header above.
constexpr RelayModeEntry kModes[] = {
    {"file", startFileMode},
    {"database", startDatabaseMode},
    {"flex", startFlexModeWithAcks},
};

}  // namespace

const RelayModeEntry* findMode(const std::string& mode) {
  for (const auto& entry : kModes) {
    if (mode == entry.name) return &entry;
  }
  return nullptr;
}

}  // namespace tandrel
