#include "ctl/check_line.h"

#include <algorithm>

#include "base/log.h"
#include "base/stdout.h"
#include "text/json_writer.h"

namespace tandrel {

CheckLine passed(std::string name, std::string detail) {
  return {std::move(name), true, std::move(detail), {}, {}};
}

CheckLine failed(std::string name, std::string reason, std::string remedy) {
  return {std::move(name), false, {}, std::move(reason), std::move(remedy)};
}

std::string formatCheckLine(const CheckLine& line) {
  if (line.ok) return line.name + ": ok" + (line.detail.empty() ? "" : " (" + line.detail + ")");
  return line.name + ": FAIL: " + line.reason + "; " + line.remedy;
}

std::string maskSecrets(std::string_view text, const std::vector<std::string>& secrets) {
  std::string out(text);
  for (const std::string& secret : secrets) {
    if (!secret.empty()) out = tlog::maskSecret(out, secret);
  }
  return out;
}

void CheckReport::add(CheckLine line) {
  for (std::string* field : {&line.detail, &line.reason, &line.remedy}) {
    *field = maskSecrets(*field, secrets_);
  }
  allOk_ = allOk_ && line.ok;
  if (!json_) printLine(formatCheckLine(line));
  lines_.push_back(std::move(line));
}

void CheckReport::finish() const {
  if (json_) printLine(checkReportJson(lines_));
}

std::string checkReportJson(const std::vector<CheckLine>& lines) {
  JsonWriter w;
  w.beginObject();
  w.key("ok").boolean(std::all_of(lines.begin(), lines.end(), [](auto& l) { return l.ok; }));
  w.key("checks").beginArray();
  for (const CheckLine& line : lines) {
    w.beginObject();
    w.key("name").string(line.name);
    w.key("ok").boolean(line.ok);
    if (line.ok) {
      w.key("detail").string(line.detail);
    } else {
      w.key("reason").string(line.reason);
      w.key("remedy").string(line.remedy);
    }
    w.endObject();
  }
  w.endArray();
  w.endObject();
  return w.take();
}

}  // namespace tandrel
