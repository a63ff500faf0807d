#include "app/modes.h"

#include "ack/websocket_worker.h"
#include "database/database_mode.h"
#include "filemode/file_mode.h"
#include "flex/flex_mode.h"

namespace tandrel {

namespace {

// The station acknowledgements feed flex mode's comment submitter.
Status runFlexModeWithAcks(TandrelConfigNew& cfg, SendChannel& sendChannel, const EndRelay& end) {
  return runFlexMode(cfg, sendChannel, startAckWorker, end);
}

// A new mode adds its row here and its header above.
constexpr RelayModeEntry kModes[] = {
    {"file", runFileMode},
    {"database", runDatabaseMode},
    {"flex", runFlexModeWithAcks},
};

}  // namespace

const RelayModeEntry* findMode(const std::string& mode) {
  for (const auto& entry : kModes) {
    if (mode == entry.name) return &entry;
  }
  return nullptr;
}

}  // namespace tandrel
