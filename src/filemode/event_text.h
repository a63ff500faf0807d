// The text forms of notifier events in the watcher's log lines.
#pragma once

#include <cstdint>
#include <string>

#include "files/notifier.h"

namespace tandrel {

// "CREATE|WRITE" in the fixed order CREATE, REMOVE, WRITE, RENAME, CHMOD;
// "[no events]" for an empty set.
std::string opText(uint32_t op);

// The operation text padded to 13 characters, a blank and the quoted name;
// for a move within the directory also " ← " and the quoted old name.
std::string eventText(const NotifyEvent& event);

}  // namespace tandrel
