// The configuration file as the relay reads it: one of the four readers,
// the defaults, the decoder and the validation.
#include <cctype>
#include <cstdint>
#include <string_view>

#include "config/configfile.h"
#include "config/decode.h"
#include "config/mode.h"
#include "config/readers.h"
#include "config/validate.h"
#include "fuzz_support.h"

using namespace tandrel;

namespace {

// Nodes as the YAML limit counts them: each key and each value.
size_t treeSize(const ConfigNode& node) {
  size_t n = 1;
  // The 1 is for the key, and the recursive call counts the value with everything below it: a map
  // with one plain value counts 3, for the map, the key and the value.
  for (const auto& [key, value] : node.entries) n += 1 + treeSize(value);
  return n;
}

// Whether `message` repeats 16 letters or digits in a row of `text`: a
// token or password would show so. Shorter runs may be the library's words.
bool quotesTheText(std::string_view message, std::string_view text) {
  constexpr size_t kRun = 16;
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    run = std::isalnum(static_cast<unsigned char>(text[i])) ? run + 1 : 0;
    if (run >= kRun && message.find(text.substr(i + 1 - kRun, kRun)) != std::string_view::npos)
      return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ConfigFormat* format;
  std::string_view text;
  if (!splitConfigInput(data, size, format, text) || text.size() > kMaxConfigFileSize) return 0;
  auto tree = format->read(text);
  if (!tree.ok()) {
    fuzzRequire(!tree.status().message().empty(), "a refusal says why");
    fuzzRequire(!quotesTheText(tree.status().message(), text), "a refusal never quotes the text");
    return 0;
  }
  fuzzRequire(treeDepth(tree.value()) <= kMaxConfigDepth, "no tree deeper than the limit");
  fuzzRequire(format->read != readYaml || treeSize(tree.value()) <= kMaxYamlNodes,
              "no YAML tree larger than the node limit");

  auto cfg = decodeConfig(tree.value());
  if (!cfg.ok()) return 0;
  Status valid = Validate(cfg.value());
  if (!valid.ok()) {
    fuzzRequire(!valid.message().empty(), "a failed validation names the keys");
    return 0;
  }
  const TandrelConfigNew& c = cfg.value();
  fuzzRequire(c.Cloud.Server == kProductionCloudHost || c.Cloud.Server == kDevelopmentCloudHost,
              "a valid record names a known cloud host");
  fuzzRequire(c.Cloud.Endpoint == "dispatch" || c.Cloud.Endpoint == "avl",
              "a valid record names a known endpoint");
  fuzzRequire(!c.Cloud.ProviderToken.empty(), "a valid record carries a provider token");
  fuzzRequire(c.Mode.empty() || relayMode(c.Mode).has_value(), "a valid record names a known mode");
  return 0;
}
