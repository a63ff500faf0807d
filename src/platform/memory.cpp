#include "platform/memory.h"

#include <malloc.h>

void returnLargeBlocksToTheSystem() {
  // Setting the limit also stops the C library from moving it.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
}
