// Test support: a fresh directory that is removed, with everything in it,
// when the object goes.
#pragma once

#include <string>
#include <string_view>

namespace tandrel {

class TempDirectory {
 public:
  // Creates "<prefix>.XXXXXX" in the tests' temporary directory; a test
  // cannot go on without it, so a failure ends the test program.
  explicit TempDirectory(std::string_view prefix);
  ~TempDirectory();
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;

  const std::string& path() const { return path_; }
  // `name` inside the directory.
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

}  // namespace tandrel
