/*
 * Sends one real query to the DataExchange server and, with comments enabled, tries the
 * acknowledgement WebSocket. The two are independent: a failed exchange does not keep the
 * WebSocket from being tried.
 */
#include "ack/ack_message.h"
#include "ctl/checks.h"
#include "delivery/cloud.h"
#include "delivery/query_files.h"
#include "flex/send_query.h"
#include "net/websocket.h"

namespace tandrel {

namespace {

// The first query of a poll cycle, as the poll loop orders them: the query
// files, then Flex.QueryXML.
Result<std::string> firstQuery(const TandrelConfigFlexMode& flex) {
  // A directory that cannot be read ends the search with its error. Only one without query files
  // falls through to Flex.QueryXML.
  if (flex.QueryDirectory) {
    auto files = readOrderedQueryFiles(*flex.QueryDirectory, "xml");
    if (!files.ok()) return files.status();
    if (!files.value().empty()) return files.value().front();
  }
  if (flex.QueryXML) return *flex.QueryXML;
  return Status::Error(
      "no query: Flex.QueryDirectory holds no .xml file and Flex.QueryXML is absent");
}

// A missing query is reported before anything is sent, with a remedy about the settings; a failed
// exchange names the server and port instead. On success the size of the answer is reported, and
// its content is not examined here.
CheckLine checkExchange(const TandrelConfigFlexMode& flex) {
  const char* name = "flex DataExchange";
  const std::string server = flex.DexServerHost + ":" + std::to_string(flex.DexServerPort);
  auto query = firstQuery(flex);
  if (!query.ok()) {
    return failed(name, query.status().message(), "set Flex.QueryDirectory or Flex.QueryXML");
  }
  auto answer = sendQuery(flex, query.value());
  if (!answer.ok()) {
    return failed(name, server + ": " + answer.status().message(),
                  "check Flex.DexServerHost and DexServerPort, and that the DataExchange "
                  "server runs and lets this host connect");
  }
  return passed(name, server + " answered the first query with " +
                          std::to_string(answer.value().size()) + " bytes");
}

CheckLine checkAckWebSocket(const TandrelConfigCloud& cloud) {
  const char* name = "acknowledgement WebSocket";
  const char* remedy =
      "check that this host reaches the cloud service's WebSocket (HTTPS proxy variables of "
      "the environment, firewall)";
  auto opened =
      WebSocketConnection::open(ackWebSocketUrl(cloud.Server, cloud.ProviderToken), kCheckLimit);
  if (!opened.ok()) return failed(name, opened.status().message(), remedy);
  // The status is kept and judged only after shutdown(), so the connection is shut down whether or
  // not the subscription could be written. No reply is awaited: a passed line means the message
  // was written.
  Status subscribed = opened.value()->writeText(kAckSubscription);
  opened.value()->shutdown();
  if (!subscribed.ok()) return failed(name, subscribed.message(), remedy);
  return passed(name, "opened, subscribed and closed");
}

}  // namespace

// cfg.Flex must be present, which holds when the mode is flex. An absent EnableComments counts as
// false and adds no WebSocket line.
void checkFlex(const TandrelConfigNew& cfg, CheckReport& report) {
  report.add(checkExchange(*cfg.Flex));
  if (cfg.Flex->EnableComments.value_or(false)) report.add(checkAckWebSocket(cfg.Cloud));
}

}  // namespace tandrel
