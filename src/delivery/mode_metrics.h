// What /metrics shows, in plain types of ours: each mode lists its own
// families and samples so, and app/metrics.cpp writes them out in the
// Prometheus text format. No mode needs a Prometheus library.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "delivery/progress.h"

namespace tandrel {

enum class MetricKind { Counter, Gauge, Histogram };

struct MetricLabel {
  std::string name;
  std::string value;
};

// One sample of a family: a counter's or a gauge's value, or a histogram's
// counts, read when the family is written out.
struct MetricSample {
  std::vector<MetricLabel> labels;
  double value = 0;
  const DurationHistogram* histogram = nullptr;
};

struct MetricFamily {
  const char* name;
  const char* help;
  MetricKind kind;
  std::vector<MetricSample> samples;
};

using MetricFamilies = std::vector<MetricFamily>;

MetricSample valueSample(double value, std::vector<MetricLabel> labels = {});
template <class T>
MetricSample valueSample(const std::atomic<T>& value, std::vector<MetricLabel> labels = {}) {
  return valueSample(static_cast<double>(value.load()), std::move(labels));
}
MetricSample histogramSample(const DurationHistogram& h, std::vector<MetricLabel> labels);

// What a mode adds to the relay's own families, in the places they leave
// for it.
struct ModeMetrics {
  // The label of the families labelled by mode: {"mode", "database"}.
  MetricLabel mode;
  // Its samples of tandrel_items_waiting, by kind.
  std::vector<MetricSample> waiting;
  // Its own families (polls, rows, answers...), after the heartbeat's.
  MetricFamilies own;
  // The families of what it keeps in the state directory, after the
  // cache's.
  MetricFamilies state;
};

// The spool of a mode that keeps its undelivered items there: the items
// spooled, and the state records found damaged.
void addSpoolMetrics(const RelayProgress& progress, ModeMetrics& out);

}  // namespace tandrel
