/*
 * Moves comments from the on-disk store to the server, one for each call of postOldest. The thread
 * started by startFlexCommentSubmitter calls it in a loop and sleeps for the pause it returns. The
 * failure count belongs to that loop and is passed by reference, so a run of failures carries over
 * from call to call. A comment that can never be sent is removed like a posted one, since the
 * first in line holds up those behind it.
 */
#include "flex/comment_submitter.h"

#include "base/log.h"
#include "base/thread_name.h"
#include "base/time_scale.h"
#include "config/error_texts.h"
#include "files/durable.h"
#include "flex/comment_envelope.h"
#include "text/text.h"
#include "text/timefmt.h"

namespace tandrel {

namespace {

constexpr int kMaxFailures = 10;
constexpr PendingComments::Limits kPendingLimits{uint64_t{16} << 20, 10000};

}  // namespace

std::chrono::nanoseconds postOldest(PendingComments& pending, const DexExchange& exchange,
                                    int& failures, const SubmitterPauses& pauses,
                                    std::stop_token stop) {
  std::optional<PendingComment> oldest = pending.oldest(stop);
  // No comment comes back when a stop ends the wait; the caller's pauseUnlessStopped then ends the
  // loop.
  if (!oldest) return {};
  PendingComment& next = *oldest;
  const FlexCommentData& comment = next.comment;
  // Trimmed only for the check and the log line; the envelope gets the
  // texts as they came.
  std::string_view incident = trimUnicodeSpace(comment.IncidentNumber);
  tlog::info("Posting comment to Flex for incident {}", incident);
  if (incident.empty() || trimUnicodeSpace(comment.CommentText).empty()) {
    tlog::error(kError38BlankComment);
    // `failures` stays as it is: no exchange took place, so this says nothing about the server.
    pending.remove(next);
    return {};
  }
  auto envelope = BuildFlexCommentXML(next.uuid, comment.IncidentNumber, comment.Timestamp,
                                      comment.CommentText);
  if (!envelope.ok()) {
    tlog::error(kError45CommentXml, comment.IncidentNumber, envelope.status().message());
    pending.remove(next);
    return {};
  }
  auto response = exchange(envelope.value());
  if (response.ok()) {
    tlog::info("Posted comment to Flex for event ID {} - response: {}", next.uuid,
               response.value());
    // Removed only after the server has answered. If the process dies between the two, the comment
    // is still in the store and may be posted twice, but it is not lost.
    pending.remove(next);
    failures = 0;
    return {};
  }
  // The comment stays first in line: comments are posted in order.
  if (++failures < kMaxFailures) {
    // With pauses of 1 s and at most 60 s, failures 1 to 9 give 1, 2, 4, 8, 16, 32, 60, 60 and 60
    // s.
    return growingPause(failures, pauses.first, pauses.longest);
  }
  tlog::error(kError46FlexComments, comment.IncidentNumber);
  tlog::warning("Flex comments waiting: {}; posting resumes in {}", pending.size(),
                formatDuration(pauses.afterTenFailures.count()));
  // Starting again from zero makes the failure after the long pause wait `first` again, not
  // another long pause.
  failures = 0;
  return pauses.afterTenFailures;
}

std::unique_ptr<PendingComments> startFlexCommentSubmitter(const TandrelConfigNew& cfg,
                                                           const FlexCommentProducer& startProducer,
                                                           ThreadGroup& threads,
                                                           RelayProgress& progress,
                                                           FlexCounters& counters) {
  auto store = PendingComments::open(stateDirectory() + "/comments", kPendingLimits,
                                     &progress.damagedRecords);
  // Refers to the store itself, not to the local pointer, so it stays valid when the pointer is
  // returned.
  PendingComments& pending = *store;
  pending.reportTo(&counters.pendingComments);
  if (startProducer) startProducer(cfg, pending, threads, progress, counters.acks);
  tlog::info("Starting Flex comment submitter");
  // cfg.Flex must be set, and what it holds must outlive the thread, which keeps this reference.
  const TandrelConfigFlexMode& flex = *cfg.Flex;
  threads.start([&pending, &flex, &counters](std::stop_token stop) {
    nameThisThread("flex-comments");
    // Each exchange posts one comment.
    const DexExchange exchange = [&flex, &counters](std::string_view request) {
      auto answered = sendQuery(flex, request);
      if (answered.ok()) counters.commentsPosted.fetch_add(1);
      return answered;
    };
    const SubmitterPauses pauses{scaledPause(std::chrono::seconds(1)),
                                 scaledPause(std::chrono::minutes(1)),
                                 scaledPause(std::chrono::minutes(5))};
    int failures = 0;
    for (;;) {
      auto pause = postOldest(pending, exchange, failures, pauses, stop);
      // Zero pauses pass through here too, so a stop is noticed between two comments while more
      // are waiting.
      if (!pauseUnlessStopped(stop, pause)) return;
    }
  });
  return store;
}

}  // namespace tandrel
