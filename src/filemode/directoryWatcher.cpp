/*
 * directoryWatcher never returns: pause() ends after a handled signal, and the loop sleeps again.
 */
#include "filemode/directoryWatcher.h"

#include <unistd.h>

// Placeholders until file mode lands.
void prepareFileMode(TandrelConfigNew&) {}
void initialScan(const TandrelConfigNew&, SendChannel&) {}
void directoryWatcher(const TandrelConfigNew&, SendChannel&) {
  for (;;) pause();
}
