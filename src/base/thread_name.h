// Names the calling thread, as `top -H` and `ps -L` show it and as the
// benchmarks group CPU time: at most 15 characters.
#pragma once

namespace tandrel {

void nameThisThread(const char* name);

}  // namespace tandrel
