#include "delivery/progress.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tandrel {

using namespace std::chrono_literals;

namespace {

// Far enough from the clock's zero that a time stamped minutes earlier stays positive and is not
// taken for 0, which means idle or not yet reported.
const SteadyTime kNow = SteadyTime(1000h);

void stamp(std::atomic<int64_t>& at, std::chrono::nanoseconds ago) {
  at.store(steadyNanos(kNow - ago));
}

TEST(ProgressCheck, IdleRelayAndRecentProgressPass) {
  RelayProgress p(3);
  EXPECT_TRUE(progressCheck(p, kNow).ok()) << "nothing reported yet";
  stamp(p.senders[1].since, kNoProgressLimit);  // at the limit, not past it
  stamp(p.cycledAt, 10min);
  p.cycleBound.store(std::chrono::nanoseconds(10min).count());
  EXPECT_TRUE(progressCheck(p, kNow).ok());
}

TEST(ProgressCheck, NamesWhatIsStuck) {
  struct Case {
    std::chrono::nanoseconds workerQuiet;  // 0: waits for an item
    std::chrono::nanoseconds loopQuiet;
    const char* reason;
  } cases[] = {
      {kNoProgressLimit + 500ms, 1min, "send worker 2 has made no progress for 2m0.5s"},
      {0ns, 6min + 1ms, "the mode's loop has completed no cycle for 6m0.001s"},
      // The mode's loop first: a stuck loop often leaves workers waiting.
      {3min, 7min, "the mode's loop has completed no cycle for 7m0s"},
  };
  for (const Case& c : cases) {
    RelayProgress p(2);
    // An idle worker keeps its 0. Stamping it with no quiet time would store kNow itself, which is
    // a busy worker.
    if (c.workerQuiet > 0ns) stamp(p.senders[1].since, c.workerQuiet);
    stamp(p.cycledAt, c.loopQuiet);
    p.cycleBound.store(std::chrono::nanoseconds(6min).count());
    Status st = progressCheck(p, kNow);
    EXPECT_EQ(st.message(), c.reason);
  }
}

// Send workers that hold items the spool cannot take leave the poll loop
// waiting for them, as a full spool does: that is no stall a restart
// mends, and a restart would drop what they hold.
TEST(ProgressCheck, ALoopWaitingForWorkersThatHoldItemsIsNotStuck) {
  RelayProgress p(1);
  stamp(p.cycledAt, 7min);
  p.cycleBound.store(std::chrono::nanoseconds(6min).count());
  p.held.store(1);
  EXPECT_TRUE(progressCheck(p, kNow).ok());
  EXPECT_FALSE(stateCheck(p).ok());
  p.held.store(0);
  EXPECT_FALSE(progressCheck(p, kNow).ok());
  EXPECT_TRUE(stateCheck(p).ok());
}

TEST(DurationHistogram, BucketsIncludeTheirUpperBound) {
  DurationHistogram h;
  h.observe(50ms);
  h.observe(51ms);
  h.observe(121s);
  EXPECT_EQ(h.counts[0].load(), 1u);
  EXPECT_EQ(h.counts[1].load(), 1u);
  EXPECT_EQ(h.counts[std::size(kDurationBounds)].load(), 1u);
  // 50 ms + 51 ms + 121 s, in microseconds.
  EXPECT_EQ(h.sumMicros.load(), 121101000u);
}

}  // namespace

}  // namespace tandrel
