// Comments for Flex incidents: what hands them over (the acknowledgement
// worker) and the submitter that posts them to the DataExchange server, one
// at a time, in the order they were handed over.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "config/config.h"
#include "flex/send_query.h"
#include "platform/zoned_time.h"

// One comment to post.
struct FlexCommentData {
  std::string IncidentNumber;  // the Flex incident, written into LongTermCallID
  std::string CommentText;
  ZonedTime Timestamp;  // when the comment was made, in the zone it was made in
};

// The hand-over between the producer and the submitter: no buffer, so a
// producer waits while the comment before is being posted. Once the
// submitter has ended, a hand-over drops its comment instead of waiting.
class FlexCommentQueue {
 public:
  // Waits until the submitter has taken `comment` and returns true; after
  // the submitter has ended, logs one info line, drops it and returns false.
  bool put(FlexCommentData comment);
  // The submitter's side: the next comment, waiting until there is one.
  FlexCommentData take();
  // The submitter has ended: every waiting and later put drops its comment.
  void close();

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::pair<uint64_t, FlexCommentData>> waiting_;  // by ticket, oldest first
  uint64_t nextTicket_ = 0;
  uint64_t taken_ = 0;  // tickets below this have been taken (takes go in order)
  bool closed_ = false;
};

// Posts the comments of `queue` through `exchange`, one at a time, until ten
// exchanges in a row have failed; then closes the queue and returns.
void flexCommentSubmitter(FlexCommentQueue& queue, const DexExchange& exchange);

// Starts what hands comments to the submitter, given the submitter's queue.
using FlexCommentProducer =
    std::function<void(const TandrelConfigNew& cfg, FlexCommentQueue& queue)>;

// Creates the comment queue, starts `startProducer` (when given) with it,
// then the submitter on a thread of its own, posting through sendQuery.
// Returns the queue, which lives as long as the process.
FlexCommentQueue& startFlexCommentSubmitter(const TandrelConfigNew& cfg,
                                            const FlexCommentProducer& startProducer);
