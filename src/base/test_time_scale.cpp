// Alone in this file so that one build can link the relay twice: the relay
// the tests run honours the test time scale, and the relay the package
// ships, linked with this file built with TANDREL_SHIPPED, never reads it
// (a site that set the variable would shorten every limit of the relay).
#include <cstdlib>

#include "base/time_scale.h"

namespace tandrel {

double testTimeScale() {
#ifdef TANDREL_SHIPPED
  return 1;
#else
  return parseTimeScale(std::getenv("TANDREL_TEST_TIME_SCALE"));
#endif
}

}  // namespace tandrel
