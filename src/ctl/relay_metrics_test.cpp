/*
 * Gives relaySamples a small exposition and compares the full list, so names with labels, values
 * and order all count.
 */
#include "ctl/relay_metrics.h"

#include <gtest/gtest.h>

namespace tandrel {
namespace {

TEST(RelayMetrics, KeepsTheRelaysSamplesWithoutBuckets) {
  // Three of the seven lines must remain. The two "#" lines, the bucket and process_open_fds are
  // dropped, while the histogram's _count stays.
  const std::string exposition =
      "# HELP tandrel_deliveries_total Deliveries\n"
      "# TYPE tandrel_deliveries_total counter\n"
      "tandrel_deliveries_total{mode=\"database\",outcome=\"sent\"} 2\n"
      "tandrel_delivery_latency_seconds_bucket{mode=\"database\",le=\"0.1\"} 1\n"
      "tandrel_delivery_latency_seconds_count{mode=\"database\"} 2\n"
      "process_open_fds 12\n"
      "tandrel_making_progress 1\n";
  using Samples = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(relaySamples(exposition),
            (Samples{{"tandrel_deliveries_total{mode=\"database\",outcome=\"sent\"}", "2"},
                     {"tandrel_delivery_latency_seconds_count{mode=\"database\"}", "2"},
                     {"tandrel_making_progress", "1"}}));
}

}  // namespace
}  // namespace tandrel
