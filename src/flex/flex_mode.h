// Flex mode: polls the Flex DataExchange server and, when comments are
// enabled, posts comments into Flex incidents.
#pragma once

#include "config/config.h"
#include "delivery/workitem.h"
#include "flex/comment_submitter.h"
#include "platform/ending.h"
#include "platform/status.h"

namespace tandrel {

// Starts the comment submitter when Flex.EnableComments is true (with
// `startProducer`, when given, feeding it), then runs the poll loop.
// Returns only when flexWatcher returns.
Status runFlexMode(TandrelConfigNew& cfg, SendChannel& sendChannel,
                   const FlexCommentProducer& startProducer, const EndRelay& end);

}  // namespace tandrel
