#include "app/exit.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace tandrel {

namespace {

// Whether this call is the first to end the process; every later one waits
// for the first to finish it.
void takeTheEnd() {
  static std::atomic_flag taken;
  if (!taken.test_and_set()) return;
  for (;;) pause();
}

// Other threads are running: end without running static destructors.
[[noreturn]] void exitNow(int status) {
  std::fflush(nullptr);
  _exit(status);
}

}  // namespace

void endRelay(const Ending& ending) {
  takeTheEnd();
  tlog::write(ending.level, ending.line);
  exitNow(ending.status);
}

void exitRelay(int status) {
  takeTheEnd();
  exitNow(status);
}

}  // namespace tandrel
