#include "delivery/heartbeat.h"

#include <unistd.h>

// Placeholder until the heartbeat lands.
void heartbeatWorker(const TandrelConfigNew&) {
  for (;;) pause();
}
