// Flex mode: polls the Flex DataExchange server and, when comments are
// enabled, posts comments into Flex incidents.
#pragma once

#include <memory>

#include "base/status.h"
#include "config/config.h"
#include "delivery/mode_host.h"
#include "flex/comment_submitter.h"

namespace tandrel {

// Starts the comment submitter when Flex.EnableComments is true (with
// `startProducer`, when given, feeding it), then the poll loop, on threads
// of `host`; nothing to run when there is nothing to poll.
Result<std::unique_ptr<RunningMode>> startFlexMode(const TandrelConfigNew& cfg, ModeHost host,
                                                   const FlexCommentProducer& startProducer);

}  // namespace tandrel
