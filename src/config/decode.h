// Decoding the generic tree into the configuration records. Keys match in
// any letter case, unknown keys are ignored, an absent key leaves its field
// at its default (absent stays absent when it has none), and values convert
// leniently:
// - integer: a floating-point number (truncated toward zero), a truth value
//   (1 or 0), or text in integer-literal notation (0x, 0o or a leading 0,
//   0b; underscores between digits; empty text is 0);
// - truth value: a number (non-zero is true) or one of the texts 1 t T true
//   TRUE True 0 f F false FALSE False (empty text is false);
// - text: a number in plain decimal, or a truth value as "1" or "0".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"
#include "config/config.h"
#include "config/tree.h"

namespace tandrel {

Result<int64_t> toInteger(const ConfigNode& n);
Result<bool> toTruth(const ConfigNode& n);
Result<std::string> toText(const ConfigNode& n);
Result<int64_t> parseIntegerLiteral(std::string_view s);

// Reads fields of one map. The first failing conversion is kept in the
// shared status (naming the field with its section) and later reads of
// this reader and of its section readers do nothing.
class FieldReader {
 public:
  FieldReader(const ConfigNode& map, std::string prefix, Status& status)
      : map_(map), prefix_(std::move(prefix)), status_(status) {}

  // T is std::string, int64_t or bool.
  template <class T>
  void read(const char* name, T& out) {
    if (auto v = value<T>(name)) out = std::move(*v);
  }
  template <class T>
  void read(const char* name, std::optional<T>& out) {
    if (auto v = value<T>(name)) out = std::move(*v);
  }
  // The reader of the section `name`; absent when the key is absent or the
  // value is not a map (the latter also fails the status).
  std::optional<FieldReader> section(const char* name);

 private:
  template <class T>
  std::optional<T> value(const char* name);
  void fail(const char* name, const std::string& message);

  const ConfigNode& map_;
  std::string prefix_;
  Status& status_;
};

// The record of the tree: the defaults of schema.h with the file's values
// over them. A section's defaults apply only in a file of the section's
// mode (Mode compared exactly, "file" when absent): there the section is
// present even when the file lacks it; a file of another mode that gives
// the section starts it with every field empty.
Result<TandrelConfigNew> decodeConfig(const ConfigNode& root);

}  // namespace tandrel
