// What must outlive the process: where it is kept, and how one file of it
// is written so that a crash at any point leaves either the old version or
// the new one whole, never a part.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/status.h"

namespace tandrel {

// The state directory: $STATE_DIRECTORY when the service manager sets it
// (the first path, if it names several), else "state" in the working
// directory. Not created here.
std::string stateDirectory();

// Writes `data` to `path` under a temporary name in the same directory,
// flushes it to the disk, renames it over `path` and flushes the directory.
// On failure the temporary file is removed and `path` is as it was.
Status writeFileDurably(const std::string& path, std::string_view data);

// Whether `name` is one of the temporary names writeFileDurably uses: a
// crash can leave one behind, and it is never a whole file.
bool isTemporaryName(std::string_view name);

// What a state file that fails its checks becomes: it is renamed aside, to
// "<name>.damaged" (numbered when that is taken, never over another), where
// no reader looks for it and where it stays for whoever wants to see it,
// and named once at error level with `what` is wrong. `damaged`, when
// given, counts it.
void setAsideDamaged(const std::string& path, std::string_view what,
                     std::atomic<uint64_t>* damaged);

}  // namespace tandrel
