// The comment envelope for a Flex incident: whatever the identifier, the
// incident number and the comment text, the envelope keeps its fixed
// elements, every character in it is one XML can hold, each text sits in
// its element escaped (no raw < > & from the input), and reading the
// entities back gives the input wherever the input was text XML can hold.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "flex/comment_envelope.h"
#include "flex/dex_time.h"
#include "fuzz_support.h"
#include "text/utf8.h"

using namespace tandrel;

namespace {

constexpr std::string_view kReplacement = "\xef\xbf\xbd";

bool xmlChar(uint32_t c) {
  return c == 0x09 || c == 0x0a || c == 0x0d || (c >= 0x20 && c <= 0xd7ff) ||
         (c >= 0xe000 && c <= 0xfffd) || (c >= 0x10000 && c <= 0x10ffff);
}

// True when `s` is valid UTF-8 made only of characters XML can hold.
bool xmlText(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t len = validUtf8Length(s, i);
    if (len == 0 || !xmlChar(decodeUtf8(s, i, len))) return false;
    i += len;
  }
  return true;
}

// The text of an element's content with its entities read back; fails the
// run on markup or an entity a writer of this envelope never uses.
std::string unescaped(std::string_view s) {
  static const std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'},  {"&lt;", '<'},   {"&gt;", '>'},   {"&#34;", '"'},
      {"&#39;", '\''}, {"&#x9;", '\t'}, {"&#xA;", '\n'}, {"&#xD;", '\r'}};
  std::string out;
  for (size_t i = 0; i < s.size();) {
    fuzzRequire(s[i] != '<' && s[i] != '>', "no raw < or > inside an element");
    if (s[i] != '&') {
      out += s[i++];
      continue;
    }
    bool known = false;
    for (const auto& [entity, c] : kEntities) {
      if (s.substr(i, entity.size()) == entity) {
        out += c;
        i += entity.size();
        known = true;
        break;
      }
    }
    fuzzRequire(known, "every & starts an entity");
  }
  return out;
}

void checkText(std::string_view input, std::string_view written) {
  std::string back = unescaped(written);
  fuzzRequire(xmlText(written) && xmlText(back), "only characters XML can hold are written");
  fuzzRequire(written.find_first_of("\t\n\r") == std::string_view::npos,
              "line ends and tabs inside a text are written as references");
  if (xmlText(input)) {
    fuzzRequire(back == input, "a text XML can hold round-trips");
  } else {
    fuzzRequire(back.find(kReplacement) != std::string::npos,
                "what XML cannot hold is written as U+FFFD");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Twelve bytes of time (seconds within some thousands of years, a zone
  // offset within a day), then identifier, incident and text split at the
  // first two NUL bytes; the text keeps any later NUL.
  if (size < 12) return 0;
  int64_t seconds;
  int32_t offset;
  std::memcpy(&seconds, data, sizeof seconds);
  std::memcpy(&offset, data + 8, sizeof offset);
  ZonedTime when{seconds % (int64_t{1} << 36), offset % 86400};
  std::string_view rest(reinterpret_cast<const char*>(data) + 12, size - 12);
  std::vector<std::string_view> texts;
  for (int i = 0; i < 2; ++i) {
    size_t nul = rest.find('\0');
    texts.push_back(rest.substr(0, nul));
    rest = nul == rest.npos ? std::string_view() : rest.substr(nul + 1);
  }
  texts.push_back(rest);
  std::string_view id = texts[0], incident = texts[1], text = texts[2];

  auto built = BuildFlexCommentXML(id, incident, when, text);
  fuzzRequire(built.ok(), "every comment gets an envelope");
  const std::string& xml = built.value();
  fuzzRequire(xmlText(xml), "the envelope holds only characters XML can hold");

  // The envelope is the fixed frame around the escaped texts: cut each text
  // out at its element (escaped texts hold no '<'), and what remains must be
  // the frame exactly.
  std::string frame;
  size_t at = 0;
  std::vector<std::string_view> written;
  for (std::string_view name :
       {"UniversalUniqueID", "RootComment", "LongTermCallID", "WhenEnteredByUser", "CommentText"}) {
    std::string open = "<" + std::string(name) + ">";
    size_t begin = xml.find(open, at);
    fuzzRequire(begin != std::string::npos, "each element is present, in order");
    begin += open.size();
    size_t end = xml.find('<', begin);
    fuzzRequire(xml.compare(end, name.size() + 3, "</" + std::string(name) + ">") == 0,
                "each element holds text only and is closed");
    frame.append(xml, at, begin - at);
    written.push_back(std::string_view(xml).substr(begin, end - begin));
    at = end;
  }
  frame.append(xml, at);
  static const std::string emptyFrame = [] {
    std::string e = BuildFlexCommentXML("", "", ZonedTime{}, "").value();
    return e.erase(e.find(dexTime(ZonedTime{})), dexTime(ZonedTime{}).size());
  }();
  fuzzRequire(frame == emptyFrame, "the frame around the texts never changes");

  checkText(id, written[0]);
  fuzzRequire(written[1] == written[0], "the root comment repeats the identifier");
  checkText(incident, written[2]);
  fuzzRequire(written[3] == dexTime(when),
              "the time is written as the DataExchange server reads it");
  checkText(text, written[4]);
  return 0;
}
