#include "filemode/event_text.h"

#include <fmt/format.h>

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
  std::string text = fmt::format("{:<13} {}", opText(event.op), quoteText(event.name));
  if (!event.oldName.empty()) text += " \u2190 " + quoteText(event.oldName);
  return text;
}

}  // namespace tandrel
