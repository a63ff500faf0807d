// Shared by the fuzz harnesses: each defines LLVMFuzzerTestOneInput, and is
// linked either with libFuzzer (clang, scripts/fuzz) or with replay_main.cpp,
// which feeds it every file of its seed corpus as a regression test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/tree.h"
#include "platform/status.h"

namespace tandrel {

// A property that must hold for every input. When it does not, says which
// and aborts, which the fuzzer (or the replay) reports as a finding.
void fuzzRequire(bool holds, const char* property);

struct ConfigFormat {
  const char* name;
  Result<ConfigNode> (*read)(std::string_view text);
};

// The configuration text of an input: its first byte picks the reader (by
// its value modulo 4: "0" JSON, "1" TOML, "2" YAML, "3" dotenv), the rest
// is the file. False for an empty input.
bool splitConfigInput(const uint8_t* data, size_t size, const ConfigFormat*& format,
                      std::string_view& text);

// The deepest level of a tree (a map holding only values is level 1).
int treeDepth(const ConfigNode& node);

}  // namespace tandrel
