// The words of the status line that `systemctl status` shows, shared by the
// relay's part of it and each mode's.
#pragma once

#include <cstdint>
#include <string>

namespace tandrel {

// "1,204"
std::string grouped(uint64_t n);

// "last poll 3 s ago" for `what` "poll", or "no poll yet" while `at` is 0;
// `at` and `now` in Unix seconds.
std::string agoText(const char* what, int64_t at, int64_t now);

}  // namespace tandrel
