#include "delivery/mode_metrics.h"

namespace tandrel {

MetricSample valueSample(double value, std::vector<MetricLabel> labels) {
  return MetricSample{std::move(labels), value, nullptr};
}

MetricSample histogramSample(const DurationHistogram& h, std::vector<MetricLabel> labels) {
  return MetricSample{std::move(labels), 0, &h};
}

void addSpoolMetrics(const RelayProgress& progress, ModeMetrics& out) {
  out.waiting.push_back(valueSample(progress.spooled, {{"kind", "spooled"}}));
  out.state.push_back({"tandrel_state_records_damaged_total",
                       "State records (spooled items, the database checkpoint, "
                       "acknowledgements, comments) found damaged when read and set aside unused.",
                       MetricKind::Counter,
                       {valueSample(progress.damagedRecords)}});
}

}  // namespace tandrel
