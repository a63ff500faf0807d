// Test support: keeps every log line written while it lives. Lines come in
// either line form, so tests look for pieces of the message.
#pragma once

#include <cctype>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"

namespace tandrel {

class LogCapture {
 public:
  LogCapture() {
    tlog::setLevel(tlog::Level::Info);
    tlog::setSink([this](std::string_view line) {
      std::lock_guard<std::mutex> lock(mu_);
      lines_.emplace_back(line);
      return Status();
    });
  }
  ~LogCapture() { tlog::setSink(nullptr); }

  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }
  // Whether `line` was written at `level`, in either line form.
  static bool atLevel(const std::string& line, tlog::Level level) {
    std::string name = tlog::levelName(level);
    std::string upper = name.substr(0, 4);
    for (auto& c : upper) c = static_cast<char>(toupper(c));
    return line.find("level=" + name + " ") != std::string::npos ||
           line.find("m" + upper + "\x1b") != std::string::npos;
  }
  // The lines that contain `piece`.
  std::vector<std::string> matching(std::string_view piece) const {
    std::vector<std::string> found;
    for (auto& l : lines()) {
      if (l.find(piece) != std::string::npos) found.push_back(l);
    }
    return found;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace tandrel
