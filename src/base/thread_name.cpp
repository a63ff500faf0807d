#include "base/thread_name.h"

#include <pthread.h>

namespace tandrel {

// A longer name is refused; the thread then keeps its old one, which is
// harmless.
void nameThisThread(const char* name) { pthread_setname_np(pthread_self(), name); }

}  // namespace tandrel
