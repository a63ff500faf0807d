// Flex mode: polls the Flex DataExchange server and, when comments are
// enabled, posts comments into Flex incidents.
#pragma once

#include <memory>

#include "base/status.h"
#include "config/config.h"
#include "delivery/mode_host.h"
#include "flex/comment_submitter.h"
#include "flex/flex_counters.h"

namespace tandrel {

struct FlexWatch;

class FlexMode : public RunningMode {
 public:
  // `startProducer`, when given, feeds the comment submitter.
  explicit FlexMode(FlexCommentProducer startProducer = nullptr);
  ~FlexMode() override;

  // Starts the comment submitter when Flex.EnableComments is true, then the
  // poll loop, on threads of `host`; nothing to run when there is nothing
  // to poll.
  Status start(const TandrelConfigNew& cfg, ModeHost host) override;

  int64_t waiting(const RelayProgress& progress) const override;
  std::string statusPart(int64_t now) const override;
  void collect(const RelayProgress& progress, ModeMetrics& out) const override;

  FlexCounters counters;

 private:
  const FlexCommentProducer startProducer_;
  std::unique_ptr<PendingComments> comments_;  // null when comments are off
  std::unique_ptr<FlexWatch> watch_;
};

}  // namespace tandrel
