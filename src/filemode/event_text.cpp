#include "filemode/event_text.h"

#include "text/quote.h"

namespace tandrel {

std::string opText(uint32_t op) {
  // The order of the log texts, which is not the order of the bits. (The
  // notifier never asks for the OPEN, READ and CLOSE_READ operations.)
  static constexpr std::pair<NotifyOp, const char*> kNames[] = {
      {OpCreate, "CREATE"},          {OpRemove, "REMOVE"}, {OpWrite, "WRITE"},
      {OpCloseWrite, "CLOSE_WRITE"}, {OpRename, "RENAME"}, {OpChmod, "CHMOD"},
  };
  std::string text;
  for (const auto& [bit, name] : kNames) {
    if (!(op & bit)) continue;
    if (!text.empty()) text += '|';
    text += name;
  }
  return text.empty() ? "[no events]" : text;
}

std::string eventText(const NotifyEvent& event) {
  // Several lines of each file carry it: built in place.
  std::string text = opText(event.op);
  if (text.size() < 13) text.resize(13, ' ');
  text += ' ';
  appendQuoted(text, event.name);
  if (!event.oldName.empty()) {
    text += " \u2190 ";
    appendQuoted(text, event.oldName);
  }
  return text;
}

}  // namespace tandrel
