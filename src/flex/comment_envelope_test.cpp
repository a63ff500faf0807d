/*
 * Pins the envelope down in three ways: a whole document compared byte for byte, a table of texts
 * for the escaping, and searches for single elements. The table goes through commentFor, which
 * builds an envelope with fixed other fields, and commentTextOf, which cuts out the written
 * comment text. One instant serves all the tests, with different offsets where the zone matters.
 */
#include "flex/comment_envelope.h"

#include <gtest/gtest.h>

#include <string>

namespace tandrel {

namespace {

// 14:03:07 on 21 May 2024 at UTC-5.
constexpr ZonedTime kMay21{1716318187, -5 * 3600};

// The 13 is the length of "<CommentText>", so `begin` is the first byte of the text. Both tags
// must be present. The end tag cannot be found too early, because a "<" inside the text has been
// escaped.
std::string commentTextOf(const std::string& envelope) {
  auto begin = envelope.find("<CommentText>") + 13;
  return envelope.substr(begin, envelope.find("</CommentText>") - begin);
}

std::string commentFor(std::string_view text) {
  auto env = BuildFlexCommentXML("id", "24-1", kMay21, text);
  // EXPECT and not ASSERT, since a fatal assertion returns without a value and does not compile in
  // a function that returns one.
  EXPECT_TRUE(env.ok());
  return commentTextOf(env.value());
}

TEST(BuildFlexCommentXML, WritesTheWorkedEnvelopeByteForByte) {
  auto env = BuildFlexCommentXML("3f2a9c1e-7b4d-4e8a-9c0f-1d2e3f4a5b6c", "24-000153", kMay21,
                                 "[VARNEL] Station Alerted: STATION 4 - E4, M4");
  ASSERT_TRUE(env.ok());
  EXPECT_EQ(env.value(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<PublicSafetyEnvelope version=\"1.0\">\n"
            "  <MessageIdentification></MessageIdentification>\n"
            "  <From>Varnel</From>\n"
            "  <To></To>\n"
            "  <Creation></Creation>\n"
            "  <PublicSafety>\n"
            "    <genericIncident>\n"
            "      <CADCallCommentsTable>\n"
            "        <UniversalUniqueID>3f2a9c1e-7b4d-4e8a-9c0f-1d2e3f4a5b6c</UniversalUniqueID>\n"
            "        <RootComment>3f2a9c1e-7b4d-4e8a-9c0f-1d2e3f4a5b6c</RootComment>\n"
            "        <LongTermCallID>24-000153</LongTermCallID>\n"
            "        <UserName>Varnel Interface</UserName>\n"
            "        <WhenEnteredByUser>14:03:07 05/21/2024</WhenEnteredByUser>\n"
            "        <CommentText>[VARNEL] Station Alerted: STATION 4 - E4, M4</CommentText>\n"
            "      </CADCallCommentsTable>\n"
            "    </genericIncident>\n"
            "  </PublicSafety>\n"
            "</PublicSafetyEnvelope>");
}

TEST(BuildFlexCommentXML, EscapesAndReplacesWhatXmlCannotHold) {
  struct Case {
    std::string text, written;
  };
  // The NUL case passes its length, 5, because conversion from a plain literal would stop at the
  // zero byte. U+FFFE is valid UTF-8 that XML excludes, so its three bytes give one replacement,
  // while the three bytes of a surrogate are each invalid and give three. 0x7f lies within the XML
  // range and stays.
  const Case cases[] = {
      {"", ""},
      {"E4 & M4 <en route>", "E4 &amp; M4 &lt;en route&gt;"},
      {"say \"hi\" it's", "say &#34;hi&#34; it&#39;s"},
      {"a\tb\nc\rd", "a&#x9;b&#xA;c&#xD;d"},
      {std::string("nul\0x", 5), "nul\xef\xbf\xbdx"},
      {"bell\x07 esc\x1b del\x7f", "bell\xef\xbf\xbd esc\xef\xbf\xbd del\x7f"},
      {"\xef\xbf\xbe\xef\xbf\xbf", "\xef\xbf\xbd\xef\xbf\xbd"},    // U+FFFE, U+FFFF
      {"bad \xff\xfe!", "bad \xef\xbf\xbd\xef\xbf\xbd!"},          // not UTF-8
      {"cut \xe2\x82", "cut \xef\xbf\xbd\xef\xbf\xbd"},            // truncated sequence
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},    // a surrogate
      {"Zürich € \xf0\x9f\x9a\x92", "Zürich € \xf0\x9f\x9a\x92"},  // kept as they are
  };
  for (const auto& c : cases) {
    EXPECT_EQ(commentFor(c.text), c.written) << c.text;
  }
}

TEST(BuildFlexCommentXML, KeepsTextsUnchangedAndWritesTheTimestampInItsOwnZone) {
  // 14:03:07 at UTC-5 is 20:33:07 at UTC+1:30, and the day after at UTC+10.
  auto env = BuildFlexCommentXML("x&y", "  24-7 ", ZonedTime{1716318187, 5400}, " text ");
  ASSERT_TRUE(env.ok());
  const std::string& e = env.value();
  EXPECT_NE(e.find("<UniversalUniqueID>x&amp;y</UniversalUniqueID>"), std::string::npos);
  EXPECT_NE(e.find("<RootComment>x&amp;y</RootComment>"), std::string::npos);
  EXPECT_NE(e.find("<LongTermCallID>  24-7 </LongTermCallID>"), std::string::npos);
  EXPECT_NE(e.find("<CommentText> text </CommentText>"), std::string::npos);
  EXPECT_NE(e.find("<WhenEnteredByUser>20:33:07 05/21/2024</WhenEnteredByUser>"),
            std::string::npos);
  // The instant is 19:03:07 UTC; ten hours more make 29:03:07, which is 05:03:07 on the following
  // day, so the date has to move along with the hour.
  auto next = BuildFlexCommentXML("i", "n", ZonedTime{1716318187, 10 * 3600}, "t");
  EXPECT_NE(next.value().find(">05:03:07 05/22/2024<"), std::string::npos);
  // The envelope ends with the root's closing tag.
  EXPECT_NE(e.back(), '\n');
}

}  // namespace

}  // namespace tandrel
