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

#include "base/status.h"
#include "config/tree.h"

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

// The properties of a state record's reader `decode` and its encoder
// `encode`: whatever `input` holds, reading it throws nothing (a throw
// ends the fuzzer); a record of the current version (it starts with
// `checked`) that reads is exactly what `encode` writes for what it gives,
// so no other bytes read as that; one of release 2.3.0 (it starts with
// `unchecked`) that reads comes back the same through the current form;
// and `written` reads back exactly, while its record with a byte changed
// is refused.
template <class Item, class Encode, class Decode, class Same>
void requireStateRecordProperties(std::string_view input, const Item& written,
                                  std::string_view checked, std::string_view unchecked,
                                  Encode encode, Decode decode, Same same) {
  auto read = decode(input);
  if (read.ok()) {
    const std::string again = encode(read.value());
    if (input.starts_with(checked)) {
      fuzzRequire(again == input, "a checked record that reads is the encoder's own");
    } else {
      fuzzRequire(input.starts_with(unchecked), "only the two versions read");
      auto back = decode(again);
      fuzzRequire(back.ok() && same(back.value(), read.value()),
                  "a record of 2.3.0 comes back the same through the current form");
    }
  }
  const std::string record = encode(written);
  auto back = decode(record);
  fuzzRequire(back.ok() && same(back.value(), written), "what is written reads back exactly");
  requireChangedBytesRefused(record, [&](std::string_view r) { return decode(r).ok(); });
}

}  // namespace tandrel
