/*
 * Makes a uniquely named directory; a failed removal in the destructor is ignored.
 */
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace tandrel {

TempDirectory::TempDirectory(std::string_view prefix) {
  std::string tmpl = ::testing::TempDir() + std::string(prefix) + ".XXXXXX";
  if (!mkdtemp(tmpl.data())) {
    std::perror(("mkdtemp " + tmpl).c_str());
    std::abort();
  }
  // mkdtemp has replaced the X's in place, so tmpl now holds the real name.
  path_ = tmpl;
}

TempDirectory::~TempDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace tandrel
