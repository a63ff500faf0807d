#include "delivery/httpSend.h"

#include <unistd.h>

// Placeholder until the send worker lands.
void sendWorker(SendChannel&, const TandrelConfigNew&) {
  for (;;) pause();
}
