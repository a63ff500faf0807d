// The lines of `dispatch-tandrelctl check`: one per thing checked, "ok"
// with what was found, or "FAIL" with what is wrong and what to do, as
// text for a person or as one JSON object for a script. No line shows a
// secret of the configuration.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

struct CheckLine {
  std::string name;  // "cloud heartbeat"
  bool ok = false;
  std::string detail;  // ok: what was found
  std::string reason;  // FAIL: what is wrong
  std::string remedy;  // FAIL: what to do
};

CheckLine passed(std::string name, std::string detail);
CheckLine failed(std::string name, std::string reason, std::string remedy);

// "<name>: ok (<detail>)", or "<name>: FAIL: <reason>; <remedy>".
std::string formatCheckLine(const CheckLine& line);

// `text` with every whole occurrence of each secret masked, as the log
// masks its lines.
std::string maskSecrets(std::string_view text, const std::vector<std::string>& secrets);

// Prints each line as it comes (text), or keeps them for one JSON object
// {"ok":...,"checks":[{"name","ok","detail"|"reason","remedy"},...]}
// printed by finish().
class CheckReport {
 public:
  CheckReport(bool json, std::vector<std::string> secrets)
      : json_(json), secrets_(std::move(secrets)) {}
  void add(CheckLine line);
  // Whether every line so far was ok.
  bool allOk() const { return allOk_; }
  void finish() const;

 private:
  const bool json_;
  const std::vector<std::string> secrets_;
  std::vector<CheckLine> lines_;
  bool allOk_ = true;
};

// The JSON object finish() prints for `lines`.
std::string checkReportJson(const std::vector<CheckLine>& lines);

}  // namespace tandrel
