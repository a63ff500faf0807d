/*
 * Pins down what the check prints: the text of a line, the masking of secrets and the JSON object.
 * The functions are called directly and their whole results compared, so a change of a single
 * character in the wording or the key order shows up here.
 */
#include "ctl/check_line.h"

#include <gtest/gtest.h>

namespace tandrel {
namespace {

TEST(CheckLine, ReadsOkWithWhatWasFoundAndFailWithWhatToDo) {
  struct Case {
    CheckLine line;
    const char* text;
  } cases[] = {
      {passed("cloud heartbeat", "HTTP 200"), "cloud heartbeat: ok (HTTP 200)"},
      {passed("state directory lock", ""), "state directory lock: ok"},
      {failed("cloud heartbeat", "the provider token was refused (HTTP 401)",
              "check Cloud.ProviderToken with Varnel support"),
       "cloud heartbeat: FAIL: the provider token was refused (HTTP 401); check "
       "Cloud.ProviderToken with Varnel support"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatCheckLine(c.line), c.text);
}

// Both secrets turn into the same four asterisks, although one has five characters and the other
// six, so the masked text does not give away a length.
TEST(CheckLine, MasksEverySecretAsTheLogDoes) {
  EXPECT_EQ(maskSecrets("Put \"https://h/api/2.2/services/tandrel/tok3n\": refused by s3cret",
                        {"tok3n", "s3cret", ""}),
            "Put \"https://h/api/2.2/services/tandrel/****\": refused by ****");
  // A password that is part of a longer word stays, as in the log.
  EXPECT_EQ(maskSecrets("Servers", {"Server"}), "Servers");
}

// One failed line is enough to make the outer "ok" false.
TEST(CheckLine, JsonHoldsEveryLineAndWhetherAllPassed) {
  EXPECT_EQ(checkReportJson({passed("configuration", "/etc/x/config.yaml, file mode"),
                             failed("watched directory", "missing", "make it")}),
            R"({"ok":false,"checks":[{"name":"configuration","ok":true,)"
            R"("detail":"/etc/x/config.yaml, file mode"},{"name":"watched directory","ok":false,)"
            R"("reason":"missing","remedy":"make it"}]})");
  EXPECT_EQ(checkReportJson({passed("a", "b")}),
            R"({"ok":true,"checks":[{"name":"a","ok":true,"detail":"b"}]})");
}

}  // namespace
}  // namespace tandrel
