/*
 * Builds the envelope by appending to one string from top to bottom. The id, incident, time and
 * text reach it through textElement, which hands them to appendEscaped, so escaping happens in one
 * place. Element names are written as they are and must already be valid XML names. Each helper
 * puts its line feed before its tag, which is why the result ends without one.
 */
#include "flex/comment_envelope.h"

#include "flex/dex_time.h"
#include "text/utf8.h"

namespace tandrel {

namespace {

// The gaps between the ranges are the surrogates 0xd800 to 0xdfff, 0xfffe, 0xffff and the control
// characters below 0x20 other than tab, line feed and carriage return. A parser rejects a document
// holding one of these, even as a character reference.
bool inXmlRange(uint32_t c) {
  return c == 0x09 || c == 0x0a || c == 0x0d || (c >= 0x20 && c <= 0xd7ff) ||
         (c >= 0xe000 && c <= 0xfffd) || (c >= 0x10000 && c <= 0x10ffff);
}

void appendEscaped(std::string& out, std::string_view s) {
  static constexpr std::string_view kReplacement = "\xef\xbf\xbd";  // U+FFFD
  for (size_t i = 0; i < s.size();) {
    size_t len = validUtf8Length(s, i);
    // Stepping a single byte keeps the loop moving and picks up valid text right after the damage;
    // two bad bytes in a row give two replacements.
    if (len == 0) {  // a byte that is not part of valid UTF-8
      out += kReplacement;
      ++i;
      continue;
    }
    uint32_t c = decodeUtf8(s, i, len);
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      case '\t': out += "&#x9;"; break;
      case '\n': out += "&#xA;"; break;
      // A parser reads a raw carriage return as a line feed; written as a reference it survives.
      case '\r': out += "&#xD;"; break;
      default:
        if (inXmlRange(c)) {
          out.append(s.substr(i, len));
        } else {
          out += kReplacement;
        }
    }
    i += len;
  }
}

// One element holding text (or nothing) on a line of its own.
void textElement(std::string& out, int depth, std::string_view name, std::string_view text) {
  out += '\n';
  // Two spaces a level, so depth 4 indents by 8. A negative depth would convert to a huge count.
  out.append(2 * depth, ' ');
  out += '<';
  out += name;
  out += '>';
  appendEscaped(out, text);
  out += "</";
  out += name;
  out += '>';
}

void openElement(std::string& out, int depth, std::string_view name) {
  out += '\n';
  out.append(2 * depth, ' ');
  out += '<';
  out += name;
  out += '>';
}

void closeElement(std::string& out, int depth, std::string_view name) {
  out += '\n';
  out.append(2 * depth, ' ');
  out += "</";
  out += name;
  out += '>';
}

}  // namespace

Result<std::string> BuildFlexCommentXML(std::string_view id, std::string_view incident,
                                        ZonedTime timestamp, std::string_view text) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  // Written by hand: openElement takes no attributes and would add a second line feed after the
  // declaration.
  out += "<PublicSafetyEnvelope version=\"1.0\">";
  textElement(out, 1, "MessageIdentification", "");
  textElement(out, 1, "From", "Varnel");
  textElement(out, 1, "To", "");
  textElement(out, 1, "Creation", "");
  openElement(out, 1, "PublicSafety");
  openElement(out, 2, "genericIncident");
  openElement(out, 3, "CADCallCommentsTable");
  textElement(out, 4, "UniversalUniqueID", id);
  textElement(out, 4, "RootComment", id);
  textElement(out, 4, "LongTermCallID", incident);
  textElement(out, 4, "UserName", "Varnel Interface");
  textElement(out, 4, "WhenEnteredByUser", dexTime(timestamp));
  textElement(out, 4, "CommentText", text);
  closeElement(out, 3, "CADCallCommentsTable");
  closeElement(out, 2, "genericIncident");
  closeElement(out, 1, "PublicSafety");
  closeElement(out, 0, "PublicSafetyEnvelope");
  return out;
}

}  // namespace tandrel
