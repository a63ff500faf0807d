/*
 * Ties the comment submitter and the poll loop to the relay's common mode interface. start
 * launches both on the host's threads and keeps what they work on in members, so this object must
 * outlive those threads. They report through `counters`, which the const methods read for the
 * status line and the metrics.
 */
#include "flex/flex_mode.h"

#include "base/log.h"
#include "delivery/state_directory.h"
#include "delivery/status_text.h"
#include "flex/flex_watcher.h"

namespace tandrel {

FlexMode::FlexMode(FlexCommentProducer startProducer) : startProducer_(std::move(startProducer)) {}

// Defined here because the header only declares FlexWatch, and unique_ptr needs the full type to
// delete it.
FlexMode::~FlexMode() = default;

Status FlexMode::start(const TandrelConfigNew& cfg, ModeHost host) {
  // Comes first because the submitter opens its store inside the state directory.
  if (Status st = takeStateDirectory(host.progress); !st.ok()) return st;
  if (cfg.Flex->EnableComments.value_or(false)) {
    tlog::info("Starting Varnel Station WebSocket connection for submitting to Flex...");
    comments_ =
        startFlexCommentSubmitter(cfg, startProducer_, host.threads, host.progress, counters);
  } else {
    tlog::info("Flex comment submission disabled");
  }
  auto watch = flexWatcher(cfg, host, counters);
  // The submitter may already be running when this returns an error, and it goes on using
  // comments_.
  if (!watch.ok()) return watch.status();
  watch_ = std::move(watch.value());
  // A null watch without an error means that the query directory held no query file.
  nothingToRun = !watch_;
  return Status();
}

// Counts spooled deliveries only; pending comments are reported separately by statusPart and
// collect.
int64_t FlexMode::waiting(const RelayProgress& progress) const { return progress.spooled.load(); }

std::string FlexMode::statusPart(int64_t) const {
  return grouped(counters.answers.load()) + " answers, " +
         grouped(static_cast<uint64_t>(counters.pendingComments.load())) + " comments pending, ";
}

void FlexMode::collect(const RelayProgress& progress, ModeMetrics& out) const {
  addSpoolMetrics(progress, out);
  // The label sets pending comments apart from other samples in the same `waiting` list.
  out.waiting.push_back(valueSample(counters.pendingComments, {{"kind", "pending_comments"}}));
  addPollMetrics(counters.polls, out);
  out.own.push_back({"tandrel_flex_answers_total",
                     "Changed Flex answers handed over for delivery.",
                     MetricKind::Counter,
                     {valueSample(counters.answers)}});
  out.own.push_back({"tandrel_acks_received_total",
                     "Station acknowledgements taken from the WebSocket.",
                     MetricKind::Counter,
                     {valueSample(counters.acks)}});
  out.own.push_back({"tandrel_comments_posted_total",
                     "Comments posted into Flex incidents.",
                     MetricKind::Counter,
                     {valueSample(counters.commentsPosted)}});
}

}  // namespace tandrel
