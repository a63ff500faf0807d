#include "text/quote.h"

#include <gtest/gtest.h>

#include <string>

namespace tandrel {

TEST(Quote, EscapesWhatIsNotPrintable) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    std::string quoted;
  } cases[] = {
      {"", R"("")"},
      {"plain text, 1-2_3 & <4>", R"("plain text, 1-2_3 & <4>")"},
      {R"(say "hi" \o/)", R"("say \"hi\" \\o/")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"\x01\x1f\x7f"s + '\0', R"("\x01\x1f\x7f\x00")"},
      // Valid UTF-8 stays as it is, whatever its length.
      {"\xc2\xb5 \xe2\x82\xac \xf0\x9f\x9a\x92", "\"\xc2\xb5 \xe2\x82\xac \xf0\x9f\x9a\x92\""},
      // Invalid bytes one by one: a lone continuation byte, an overlong
      // form, a surrogate, a sequence cut short by the end of the text.
      {"a\x80z", R"("a\x80z")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"x\xe2\x82", R"("x\xe2\x82")"},
      {"\xff\"", R"("\xff\"")"},
      // A row array as the database poll logs it.
      {R"([{"a":"1 \u003c 2","b":""}])", R"("[{\"a\":\"1 \\u003c 2\",\"b\":\"\"}]")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quoteText(c.text), c.quoted) << c.text;
    std::string out = "msg=";
    appendQuoted(out, c.text);
    EXPECT_EQ(out, "msg=" + c.quoted) << c.text;
  }
}

TEST(Quote, LongTextOfDenseEscapes) {
  // Well above the share of escapes a guess at the size would allow.
  std::string text, quoted = "\"";
  for (int i = 0; i < 100000; ++i) {
    text += "\"\"\x01";
    quoted += "\\\"\\\"\\x01";
  }
  quoted += '"';
  EXPECT_EQ(quoteText(text), quoted);
}

}  // namespace tandrel
