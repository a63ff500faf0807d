#include "app/modes.h"

#include "ack/websocket_worker.h"
#include "database/database_mode.h"
#include "filemode/file_mode.h"
#include "flex/flex_mode.h"

namespace tandrel {

namespace {

// The station acknowledgements feed flex mode's comment submitter.
struct FlexModeWithAcks : FlexMode {
  FlexModeWithAcks() : FlexMode(startAckWorker) {}
};

template <class Mode>
std::unique_ptr<RunningMode> make() {
  return std::make_unique<Mode>();
}

// A new mode adds its line to TANDREL_MODES and its header above. The rows
// come in the order of the enum, as both are made from TANDREL_MODES.
#define TANDREL_MODE_ENTRY(mode, name, Class) {make<Class>, Class::canRun},
constexpr RelayModeEntry kModes[] = {TANDREL_MODES(TANDREL_MODE_ENTRY)};
#undef TANDREL_MODE_ENTRY

}  // namespace

const RelayModeEntry& findMode(RelayMode mode) { return kModes[static_cast<size_t>(mode)]; }

bool modeCanRun(RelayMode mode, const TandrelConfigNew& cfg) { return findMode(mode).canRun(cfg); }

}  // namespace tandrel
