/*
 * Pins the exact text of the watcher's event lines, first the operation names alone, then the
 * padded and quoted whole. Flags are combined in mixed order because the text must keep its own.
 */
#include "filemode/event_text.h"

#include <gtest/gtest.h>

namespace tandrel {

TEST(EventText, OperationSetsInFixedOrder) {
  EXPECT_EQ(opText(0), "[no events]");
  EXPECT_EQ(opText(OpWrite), "WRITE");
  EXPECT_EQ(opText(OpChmod | OpWrite | OpCreate), "CREATE|WRITE|CHMOD");
  EXPECT_EQ(opText(OpRename | OpRemove), "REMOVE|RENAME");
  EXPECT_EQ(opText(OpCloseWrite), "CLOSE_WRITE");
  EXPECT_EQ(opText(OpChmod | OpCloseWrite | OpWrite), "WRITE|CLOSE_WRITE|CHMOD");
  EXPECT_EQ(opText(OpCreate | OpRemove | OpWrite | OpRename | OpChmod),
            "CREATE|REMOVE|WRITE|RENAME|CHMOD");
}

// WRITE is padded from 5 to 13 characters and one blank follows, which makes 9. CREATE|WRITE|CHMOD
// has 18 and is not cut.
TEST(EventText, PaddedOperationAndQuotedNames) {
  EXPECT_EQ(eventText({"/data/in/report.xml", OpWrite, ""}),
            "WRITE         \"/data/in/report.xml\"");
  EXPECT_EQ(eventText({"/d/a b\"c\\", OpCreate | OpWrite | OpChmod, ""}),
            "CREATE|WRITE|CHMOD \"/d/a b\\\"c\\\\\"");
  EXPECT_EQ(eventText({"/d/tab\there", 0, ""}), "[no events]   \"/d/tab\\there\"");
  EXPECT_EQ(eventText({"/d/new", OpCreate, "/d/old"}),
            "CREATE        \"/d/new\" \u2190 \"/d/old\"");
}

}  // namespace tandrel
