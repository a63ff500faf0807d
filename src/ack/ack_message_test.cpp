/*
 * Feeds literal messages to ackFromMessage and checks both the result and the log. One table holds
 * messages that must yield an acknowledgement without a log line. The other holds messages that
 * must yield none, each with the level and text of the line that explains it. The last test probes
 * the nesting limit from both sides. The number of lines is checked too, since it shows how far a
 * message got before it was refused.
 */
#include "ack/ack_message.h"

#include <gtest/gtest.h>

#include "testing/log_capture.h"

namespace tandrel {

namespace {

// The unit and station are not in upper case here, so the expected "E4" and "STATION 4" also show
// the conversion.
const char* kAck =
    R"({"type":5,"topic":"scu-acks","data":{"event":{"status":"ack","unit":{"name":"e4"},)"
    R"("name":"Station 4","job":{"id":"j1","incidentId":"24-000153"}}}})";

// The expected fields of an AckEvent, in the same order as its members: the unit comes before the
// station.
struct Expected {
  std::string incident, unit, station, status;
};

}  // namespace

TEST(AckFromMessage, UsableAcknowledgements) {
  struct Case {
    std::string message;
    Expected ack;
  } cases[] = {
      {kAck, {"24-000153", "E4", "STATION 4", "ack"}},
      // Member names in any letter case; unknown members ignored.
      {R"({"TYPE":5,"Topic":"scu-acks","ok":true,"extra":[1],"DATA":{"Event":{"STATUS":"ack",)"
       R"("Unit":{"NAME":"m4","id":7},"NaMe":"st 4","JOB":{"ID":"j","INCIDENTID":"24-1"}}}})",
       {"24-1", "M4", "ST 4", "ack"}},
      // No station, or an empty one: "N/A". No unit: empty.
      {R"({"type":5,"topic":"scu-acks","data":{"event":{"status":"ack","unit":{"name":"e4"},)"
       R"("job":{"id":"j1","incidentId":"24-000153"}}}})",
       {"24-000153", "E4", "N/A", "ack"}},
      {R"({"type":5,"topic":"scu-acks","data":{"event":{"status":"ack","name":"",)"
       R"("job":{"incidentId":"24-2"}}}})",
       {"24-2", "", "N/A", "ack"}},
      // Non-ASCII names take the Unicode upper case.
      {R"({"type":5,"topic":"scu-acks","data":{"event":{"status":"failed","unit":{"name":"échelle ß"},)"
       R"("name":"feuerwache süd","job":{"incidentId":"24-3"}}}})",
       {"24-3", "ÉCHELLE ß", "FEUERWACHE SÜD", "failed"}},
      // Status passed on as received; only the exact "pending" is dropped.
      {R"({"type":5,"topic":"scu-acks","data":{"event":{"status":"Pending","unit":{"name":"e4"},)"
       R"("job":{"incidentId":"24-4"}}}})",
       {"24-4", "E4", "N/A", "Pending"}},
      {R"({"type":5,"topic":"scu-acks","data":{"event":{"unit":{"name":"e4"},)"
       R"("job":{"incidentId":"24-5"}}}})",
       {"24-5", "E4", "N/A", ""}},
      // The incident number is kept exactly; null counts as absent.
      {R"({"type":5,"topic":"scu-acks","ok":null,"data":{"event":{"status":"ack","name":null,)"
       R"("job":{"incidentId":" 24-6 "}}}})",
       {" 24-6 ", "", "N/A", "ack"}},
  };
  for (const auto& c : cases) {
    LogCapture log;
    auto ack = ackFromMessage(c.message);
    // Ends the test on a missing result, because the lines below dereference it.
    ASSERT_TRUE(ack) << c.message;
    EXPECT_EQ(ack->IncidentID, c.ack.incident) << c.message;
    EXPECT_EQ(ack->Unit, c.ack.unit) << c.message;
    EXPECT_EQ(ack->Station, c.ack.station) << c.message;
    EXPECT_EQ(ack->Status, c.ack.status) << c.message;
    // ackFromMessage makes a debug call for each of these messages, so this holds only while debug
    // output is off; the next test turns it on. front() is evaluated only when the check fails,
    // and then there is a line to show.
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();
  }
}

TEST(AckFromMessage, MessagesThatAreNotPassedOn) {
  // Quotes in the expected lines are written as \" inside raw strings, so the backslash is part of
  // the text: the captured log shows quotes escaped. Several entries give only the beginning,
  // where the rest is the parser's wording or adds nothing to the case.
  struct Case {
    std::string message;
    tlog::Level level;
    std::string line;  // the start of the one line logged
  } cases[] = {
      {R"({"type":"5","topic":"scu-acks"})", tlog::Level::Error,
       R"([ERROR - 41] Error unmarshaling JSON: member \"type\" holds a string, not an integer)"},
      {R"({"type":5.0,"topic":"scu-acks"})", tlog::Level::Error,
       "[ERROR - 41] Error unmarshaling JSON: member"},
      {R"({"type":5,"topic":"scu-acks","ok":"yes"})", tlog::Level::Error,
       "[ERROR - 41] Error unmarshaling JSON: member"},
      {R"({"type":5,"topic":7})", tlog::Level::Error,
       "[ERROR - 41] Error unmarshaling JSON: member"},
      {R"([5,"scu-acks"])", tlog::Level::Error,
       "[ERROR - 41] Error unmarshaling JSON: the message is an array, not an object"},
      {R"({"type":5,)", tlog::Level::Error, "[ERROR - 41] Error unmarshaling JSON: parse error"},
      {"", tlog::Level::Error, "[ERROR - 41] Error unmarshaling JSON: "},
      {R"({"type":4,"topic":"scu-acks","data":{}})", tlog::Level::Debug,
       R"(=========> Varnel WS msg: {\"type\":4)"},
      {R"({"type":5,"topic":"other","data":{}})", tlog::Level::Debug,
       R"(=========> Varnel WS msg: {\"type\":5)"},
      {R"({"type":5,"topic":"SCU-ACKS","data":{}})", tlog::Level::Debug,
       "=========> Varnel WS msg: "},
      {R"({"type":5,"topic":"scu-acks"})", tlog::Level::Error,
       "[ERROR - 42] Invalid SCU ack payload: the message has no data"},
      {R"({"type":5,"topic":"scu-acks","data":"ack"})", tlog::Level::Error,
       "[ERROR - 42] Invalid SCU ack payload: data holds a string, not an object"},
      {R"({"type":5,"topic":"scu-acks","data":{"event":{"unit":"E4","job":{"incidentId":"1"}}}})",
       tlog::Level::Error,
       R"([ERROR - 42] Invalid SCU ack payload: member \"event.unit\" holds a string, not an object)"},
      {R"({"type":5,"topic":"scu-acks","data":{"event":{"unit":{"name":4},"job":{"incidentId":"1"}}}})",
       tlog::Level::Error,
       R"([ERROR - 42] Invalid SCU ack payload: member \"event.unit.Name\" holds a number, not a string)"},
      {R"({"type":5,"topic":"scu-acks","data":{"event":{"job":{"incidentId":24}}}})",
       tlog::Level::Error, "[ERROR - 42] Invalid SCU ack payload: member"},
      {R"({"type":5,"topic":"scu-acks","data":{"event":{"status":"ack","job":{"id":"j9"}}}})",
       tlog::Level::Error, "[ERROR - 43] Missing incidentId for job j9"},
      {R"({"type":5,"topic":"scu-acks","data":{"event":{"status":"ack","job":{"id":"j9","incidentId":""}}}})",
       tlog::Level::Error, "[ERROR - 43] Missing incidentId for job j9"},
      {R"({"type":5,"topic":"scu-acks","data":{}})", tlog::Level::Error,
       "[ERROR - 43] Missing incidentId for job "},
      {R"({"type":5,"topic":"scu-acks","data":{"event":{"status":"pending","unit":{"name":"e4"},)"
       R"("job":{"incidentId":"24-000153"}}}})",
       tlog::Level::Info, "Dropping 'pending' ack for unit E4 on incident 24-000153"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    // Needed for the messages of another type or topic, whose only trace is the debug line. At a
    // higher level they would leave nothing to find.
    tlog::setLevel(tlog::Level::Debug);
    EXPECT_FALSE(ackFromMessage(c.message)) << c.message;
    auto lines = log.lines();
    // Messages that parse are also logged whole at debug level.
    auto wanted = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
      // Looks for the text anywhere in the line, so whatever the log puts before it does not
      // matter.
      return l.find(c.line) != std::string::npos;
    });
    // Has to stop the test here, since `wanted` is dereferenced next. The failure text guards
    // against an empty log before it calls front().
    ASSERT_NE(wanted, lines.end()) << c.message << "\nwanted: " << c.line
                                   << "\nfirst line: " << (lines.empty() ? "" : lines.front());
    EXPECT_TRUE(LogCapture::atLevel(*wanted, c.level)) << *wanted;
    // Error 41 is logged before the debug copy of the message, and the function returns there: one
    // line. Another type or topic leaves just the debug copy: one line again. Errors 42 and 43 and
    // the "pending" notice come after the copy, which makes two.
    size_t expectedLines =
        c.level == tlog::Level::Debug || c.line.find("ERROR - 41") != std::string::npos ? 1 : 2;
    EXPECT_EQ(lines.size(), expectedLines) << c.message;
  }
}

// The size of the nesting is set by the "extra" member alone. It closes before "data" opens, so
// the four levels down to "job" do not add to it.
TEST(AckFromMessage, NestingDeeperThan64LevelsIsRefusedBeforeParsing) {
  // The job id has brackets on both sides of an escaped quote. If the scan took that quote for the
  // end of the string, the braces after it would be counted and the message with 63 extra levels
  // would be refused.
  auto message = [](int extraLevels) {
    // Brackets inside a string do not count.
    return R"({"type":5,"topic":"scu-acks","extra":)" + std::string(extraLevels, '[') +
           std::string(extraLevels, ']') +
           R"(,"data":{"event":{"status":"failed","job":{"id":"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[)"
           R"([[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\"{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{)"
           R"({{{{{{{{{{{{{{{{{{{{{{{{","incidentId":"24-1"}}}})";
  };
  // The message object is level 1: 63 more make 64, the most there may be.
  EXPECT_TRUE(ackFromMessage(message(63)));
  // 64 extra levels make 65 with the message object, one too many. The second text is 16777216
  // opening brackets with no end. It is not valid JSON either, but the line expected below is the
  // one about nesting, which shows that the parser was not reached.
  const std::string refused[] = {message(64), std::string(16 << 20, '[')};
  for (const auto& text : refused) {
    LogCapture log;
    EXPECT_FALSE(ackFromMessage(text));
    auto lines = log.lines();
    // A single line, because the refusal comes before the debug copy of the message.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[ERROR - 41] Error unmarshaling JSON: the message nests deeper than "
                            "the limit of 64 levels"),
              std::string::npos);
    EXPECT_TRUE(LogCapture::atLevel(lines[0], tlog::Level::Error));
  }
}

}  // namespace tandrel
