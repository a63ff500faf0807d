#include "fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "config/dotenv.h"
#include "config/readers.h"
#include "platform/log.h"

namespace tandrel {

void fuzzRequire(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "property violated: %s\n", property);
  std::abort();
}

namespace {
const ConfigFormat kFormats[] = {
    {"json", readJson}, {"toml", readToml}, {"yaml", readYaml}, {"dotenv", readDotenv}};
}

bool splitConfigInput(const uint8_t* data, size_t size, const ConfigFormat*& format,
                      std::string_view& text) {
  if (size == 0) return false;
  format = &kFormats[data[0] % 4];
  text = std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1);
  return true;
}

int treeDepth(const ConfigNode& node) {
  int deepest = 0;
  for (const auto& [key, value] : node.entries) deepest = std::max(deepest, treeDepth(value));
  return node.kind == ConfigNode::Kind::Map ? deepest + 1 : 0;
}

// The code under test prints its messages on standard output and logs; a
// fuzzer runs it millions of times, so both go nowhere.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  int devNull = open("/dev/null", O_WRONLY);
  if (devNull >= 0) dup2(devNull, STDOUT_FILENO);
  tlog::setSink([](std::string_view) { return Status(); });
  return 0;
}

}  // namespace tandrel
