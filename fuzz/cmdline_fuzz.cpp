// The command line: the input is split at newlines into arguments after
// the program name.
#include <cstdint>
#include <string>
#include <vector>

#include "config/cmdline.h"
#include "fuzz_support.h"

using namespace tandrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args{"dispatch-tandrel"};
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  // The bound counts the program name, so at most 64 arguments are made and the rest of the input
  // is dropped.
  while (!rest.empty() && args.size() <= 64) {
    size_t nl = rest.find('\n');
    args.emplace_back(rest.substr(0, nl));
    // Without the npos test, nl + 1 would wrap to 0 and the last piece would be added again until
    // the bound. The input "a\n\nb" gives "a", "" and "b"; a newline at the very end adds no empty
    // argument.
    rest = nl == rest.npos ? std::string_view() : rest.substr(nl + 1);
  }
  CommandLine line = readCommandLine(args);
  if (line.help) {
    fuzzRequire(!line.config, "help gives no record");
    return 0;
  }
  if (!line.config) return 0;
  const TandrelConfigNew& c = *line.config;
  fuzzRequire(c.Mode == "file" || c.Mode == "database",
              "the command line runs file or database mode");
  fuzzRequire(
      c.Files.has_value() == (c.Mode == "file") && c.Database.has_value() == (c.Mode != "file"),
      "exactly the mode's section is made");
  fuzzRequire(c.Cloud.Endpoint != "dispatch" || !c.Cloud.DestinationId.value_or("").empty(),
              "a dispatch record carries a destination");
  return 0;
}
