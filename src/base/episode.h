// A failure that comes in episodes, as a full disk does: the first failure
// and the first success after it are worth a line each, what lies between
// is not. Thread-safe: whoever writes reports, whoever tells how the relay
// is reads.
#pragma once

#include <atomic>

namespace tandrel {

class FailureEpisode {
 public:
  // Reports one try; true when it starts an episode (a failure) or ends one
  // (a success), for the caller to log.
  bool changed(bool ok) { return failing_.exchange(!ok) == ok; }
  bool failing() const { return failing_.load(); }

 private:
  std::atomic<bool> failing_{false};
};

}  // namespace tandrel
