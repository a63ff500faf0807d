// The state directory, where database and flex mode keep what must outlive
// the process (the spool, the checkpoint, the acknowledgement journal, the
// pending comments): one relay at a time, and said at start-up when it
// cannot be written.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "base/status.h"
#include "delivery/progress.h"

namespace tandrel {

// Takes stateDirectory() for this process: makes it when missing, locks it
// for as long as the process lives, and writes and syncs a probe file in
// it. The error when another relay holds the lock: two would send the
// spool twice and fight over the checkpoint. A directory that cannot be
// made, locked or written is said at error level and marks the spool's
// writes failing in `progress`: the relay runs on, and what cannot be kept
// stays with the send workers.
Status takeStateDirectory(RelayProgress& progress);

// Writes, syncs and removes the file `name` in `dir`: whether the
// directory takes files. Each prober has a name of its own.
Status probeDirectory(const std::string& dir, const std::string& name);

// The process that holds the lock on the state directory `dir` (a relay
// running on it), or none; read from /proc/locks, so asking takes no lock
// that a relay starting at that moment would find taken.
Result<std::optional<pid_t>> stateDirectoryHolder(const std::string& dir);

}  // namespace tandrel
