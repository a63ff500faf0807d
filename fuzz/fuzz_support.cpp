/*
 * Gives the fuzz harnesses their shared set-up, input cutting and property checks. Start-up
 * silences standard output and the log; a harness then cuts its input into a configuration text or
 * several strings and runs the code on them. A broken property ends the process through
 * fuzzRequire, whose message goes to standard error and so survives the silencing.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/log.h"
#include "config/dotenv.h"
#include "config/readers.h"

namespace tandrel {

void fuzzRequire(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "property violated: %s\n", property);
  std::abort();
}

namespace {
// The order is part of the input format: the first byte modulo 4 indexes this table, so reordering
// sends existing inputs to other readers.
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

std::vector<std::string> splitInput(const uint8_t* data, size_t size, size_t count) {
  const size_t lengths = std::min(size, count - 1);
  std::string_view rest(reinterpret_cast<const char*>(data) + lengths, size - lengths);
  std::vector<std::string> texts;
  for (size_t i = 0; i + 1 < count; ++i) {
    // Bytes 2, 9, 'a', 'b', 'c' with count 3 give "ab", "c" and "": the 9 is cut to the one byte
    // left.
    size_t n = i < lengths ? std::min<size_t>(data[i], rest.size()) : 0;
    texts.emplace_back(rest.substr(0, n));
    rest.remove_prefix(n);
  }
  texts.emplace_back(rest);
  return texts;
}

void requireChangedBytesRefused(std::string_view record,
                                const std::function<bool(std::string_view)>& decodes) {
  constexpr size_t kEveryByteUpTo = 64;
  constexpr size_t kSpread = 64;
  const size_t step = std::max<size_t>(1, record.size() / kSpread);
  std::string changed(record);
  // For 200 bytes the step is 3, so after index 63 come 64, 67, 70 and so on.
  for (size_t i = 0; i < record.size(); i += i < kEveryByteUpTo ? 1 : step) {
    // A different change at each place: one bit, several, all of them.
    const auto by = static_cast<char>(1 + (i * 37) % 255);
    // The mask lies between 1 and 255, never 0, so the byte always differs.
    changed[i] = static_cast<char>(record[i] ^ by);
    fuzzRequire(!decodes(changed), "a record with a byte changed is refused");
    changed[i] = record[i];
  }
}

int treeDepth(const ConfigNode& node) {
  int deepest = 0;
  for (const auto& [key, value] : node.entries) deepest = std::max(deepest, treeDepth(value));
  // An empty map counts as 1, a plain value as 0.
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
