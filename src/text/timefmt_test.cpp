#include "text/timefmt.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace tandrel {

TEST(FormatDuration, MatchesTheLoggedForms) {
  struct Case {
    int64_t ns;
    const char* text;
  } cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {1500, "1.5µs"},
      {50000000, "50ms"},
      {62500000, "62.5ms"},
      {87654321, "87.654321ms"},
      {999999999, "999.999999ms"},
      {1000000000, "1s"},
      {1500000000, "1.5s"},
      {25600000000, "25.6s"},
      {62500000000, "1m2.5s"},
      {3600000000000, "1h0m0s"},
      {3723000000001, "1h2m3.000000001s"},
      {-50000000, "-50ms"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatDuration(c.ns), c.text) << c.ns;
}

TEST(Rfc3339Local, WritesOffsetOrZ) {
  const char* old = getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(rfc3339Local(1714571100), "2024-05-01T13:45:00Z");
  setenv("TZ", "America/New_York", 1);
  tzset();
  EXPECT_EQ(rfc3339Local(1714571100), "2024-05-01T09:45:00-04:00");
  setenv("TZ", "Asia/Kolkata", 1);
  tzset();
  EXPECT_EQ(rfc3339Local(1714571100), "2024-05-01T19:15:00+05:30");
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

}  // namespace tandrel
