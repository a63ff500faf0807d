// Shared by the fuzz harnesses: each defines LLVMFuzzerTestOneInput, and is
// linked either with libFuzzer (clang, scripts/fuzz) or with replay_main.cpp,
// which feeds it every file of its seed corpus as a regression test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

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

// `count` texts cut from an input, to build a record from: the first
// count - 1 bytes give the lengths of the first count - 1 texts (each at most
// what is left), the last text is the rest.
std::vector<std::string> splitInput(const uint8_t* data, size_t size, size_t count);

// Changes one byte of `record` at a time (each byte of a short record, an
// even spread of a long one's, the first 64 always) to another value, and
// requires `decodes` to refuse each changed record: a state record that was
// damaged is never read as another.
void requireChangedBytesRefused(std::string_view record,
                                const std::function<bool(std::string_view)>& decodes);

}  // namespace tandrel
