#include "flex/comment_submitter.h"

#include <algorithm>
#include <thread>

#include "flex/comment_envelope.h"
#include "platform/log.h"
#include "platform/thread_name.h"
#include "platform/utf8.h"
#include "platform/uuid.h"

namespace {

bool isUnicodeSpace(uint32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

// `s` without white space (in the Unicode sense) at either end.
std::string_view trimmed(std::string_view s) {
  size_t begin = s.size(), end = 0;
  for (size_t i = 0; i < s.size();) {
    size_t len = validUtf8Length(s, i);
    bool space = len > 0 && isUnicodeSpace(decodeUtf8(s, i, len));
    if (len == 0) len = 1;
    if (!space) {
      begin = std::min(begin, i);
      end = i + len;
    }
    i += len;
  }
  return begin < end ? s.substr(begin, end - begin) : std::string_view();
}

constexpr int kMaxFailures = 10;

}  // namespace

bool FlexCommentQueue::put(FlexCommentData comment) {
  std::unique_lock<std::mutex> lock(mu_);
  if (!closed_) {
    uint64_t ticket = nextTicket_++;
    waiting_.emplace_back(ticket, std::move(comment));
    changed_.notify_all();
    changed_.wait(lock, [&] { return taken_ > ticket || closed_; });
    if (taken_ > ticket) return true;
    auto mine = std::find_if(waiting_.begin(), waiting_.end(),
                             [&](const auto& w) { return w.first == ticket; });
    comment = std::move(mine->second);
    waiting_.erase(mine);
  }
  lock.unlock();
  tlog::info("Flex comment submitter has stopped; dropping the comment for incident {}",
             comment.IncidentNumber);
  return false;
}

FlexCommentData FlexCommentQueue::take() {
  std::unique_lock<std::mutex> lock(mu_);
  changed_.wait(lock, [&] { return !waiting_.empty(); });
  FlexCommentData comment = std::move(waiting_.front().second);
  waiting_.pop_front();
  ++taken_;
  changed_.notify_all();
  return comment;
}

void FlexCommentQueue::close() {
  std::lock_guard<std::mutex> lock(mu_);
  closed_ = true;
  changed_.notify_all();
}

void flexCommentSubmitter(FlexCommentQueue& queue, const DexExchange& exchange) {
  nameThisThread("flex-comments");
  int failures = 0;
  for (;;) {
    FlexCommentData comment = queue.take();
    // Trimmed only for the check and the log line; the envelope gets the
    // texts as they came.
    std::string_view incident = trimmed(comment.IncidentNumber);
    tlog::info("Posting comment to Flex for incident {}", incident);
    if (incident.empty() || trimmed(comment.CommentText).empty()) {
      tlog::error("[ERROR - 38] Incident number and/or comment text blank, not sending comment");
      continue;
    }
    std::string id = newUuidV4();
    auto envelope =
        BuildFlexCommentXML(id, comment.IncidentNumber, comment.Timestamp, comment.CommentText);
    if (!envelope.ok()) {
      tlog::error("[ERROR - 45] Unable to serialize DEx XML for incident {} - {}",
                  comment.IncidentNumber, envelope.status().message());
      continue;
    }
    // A failed comment is not tried again: its exchange made its own attempts.
    auto response = exchange(envelope.value());
    if (!response.ok()) {
      if (++failures >= kMaxFailures) {
        tlog::error(
            "[ERROR - 46] Too many failures attempting to submit comment to Flex. Stopping retry "
            "for incident {}",
            comment.IncidentNumber);
        queue.close();
        return;
      }
      continue;
    }
    tlog::info("Posted comment to Flex for event ID {} - response: {}", id, response.value());
    failures = 0;
  }
}

FlexCommentQueue& startFlexCommentSubmitter(const TandrelConfigNew& cfg,
                                            const FlexCommentProducer& startProducer) {
  auto& queue = *new FlexCommentQueue();  // lives as long as the process
  if (startProducer) startProducer(cfg, queue);
  tlog::info("Starting Flex comment submitter");
  const TandrelConfigFlexMode& flex = *cfg.Flex;
  std::thread([&queue, &flex] {
    flexCommentSubmitter(queue,
                         [&flex](std::string_view request) { return sendQuery(flex, request); });
  }).detach();
  return queue;
}
