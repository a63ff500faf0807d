// The text of an error number, as the relay's error texts carry it.
#pragma once

#include <string>

namespace tandrel {

// The reason text for an errno value: the C library's message with a
// lower-case first letter ("no such file or directory").
std::string errnoText(int err);

}  // namespace tandrel
