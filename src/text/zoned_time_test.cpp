/*
 * Checks localFallBacks against a table of zones and ranges, comparing both the moment and the
 * size of each change. The function takes no zone argument and reads the host's local one, so
 * every row has to set its zone before the call.
 */
#include "text/zoned_time.h"

#include <gtest/gtest.h>

#include "testing/time_zone.h"

namespace tandrel {

namespace {

constexpr int64_t kChicagoFallBack = 1825570800;   // 2027-11-07 02:00 CDT = 01:00 CST
constexpr int64_t kChicagoSpring = 1805011200;     // 2027-03-14 02:00 CST = 03:00 CDT
constexpr int64_t kLordHoweFallBack = 1806764400;  // 2027-04-04 02:00 +11 = 01:30 +10:30
constexpr int64_t kYear = 365 * 24 * 3600;

}  // namespace

TEST(LocalFallBacks, FindsTheSecondTheLocalClockIsSetBack) {
  ScopedTimeZone zone("America/Chicago");
  // The first row is one second wide: its ends read offsets -18000 and -21600, so the halving loop
  // has nothing to narrow and `to` is reported with -18000 - -21600 = 3600.
  const struct {
    const char* zone;
    int64_t from, to;
    std::vector<FallBack> want;
  } cases[] = {
      {"America/Chicago", kChicagoFallBack - 1, kChicagoFallBack, {{kChicagoFallBack, 3600}}},
      {"America/Chicago", kChicagoFallBack, kChicagoFallBack + 10, {}},  // (from, to]: not from
      {"America/Chicago",
       kChicagoFallBack - 86400 * 3,
       kChicagoFallBack + 1,
       {{kChicagoFallBack, 3600}}},  // more than a day before it
      {"America/Chicago", kChicagoSpring - 10, kChicagoSpring + 10, {}},  // set forward
      {"America/Chicago",
       kChicagoSpring - 86400 * 30,
       kChicagoFallBack + 10,
       {{kChicagoFallBack, 3600}}},
      {"Australia/Lord_Howe",
       kLordHoweFallBack - 3600,
       kLordHoweFallBack + 3600,
       {{kLordHoweFallBack, 1800}}},
      {"UTC", kChicagoFallBack - kYear, kChicagoFallBack + kYear, {}},
      {"America/Chicago", kChicagoFallBack + 10, kChicagoFallBack, {}},  // an empty range
  };
  for (const auto& c : cases) {
    // Must precede the call below, or the row would be computed in the previous row's zone.
    zone.set(c.zone);
    EXPECT_EQ(localFallBacks(c.from, c.to), c.want) << c.zone << " " << c.from << " " << c.to;
  }
}

}  // namespace tandrel
