// The acknowledgement worker: reads the station acknowledgements of the
// cloud service's WebSocket and hands the comments they make to the Flex
// comment submitter.
#pragma once

#include "config/config.h"
#include "flex/comment_submitter.h"

// Connects (Cloud.Server, Cloud.ProviderToken) and then batches for the rest
// of the run. Returns at once, after a warning line, when the first
// connection fails.
void websocketWorker(const TandrelConfigNew& cfg, FlexCommentQueue& comments);

// Starts websocketWorker on a thread of its own: the comment producer of
// flex mode.
void startAckWorker(const TandrelConfigNew& cfg, FlexCommentQueue& comments);
