// A small command-line parser: long and one-letter option names, text,
// integer and flag options, defaults, required marks and a usage text
// wrapped at 80 columns. Its messages and usage text are part of the
// relay's interface, so they are produced here and nowhere else.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/status.h"

namespace tandrel {

enum class ArgKind { Help, Flag, Text, Integer };

using ArgValue = std::variant<bool, std::string, int64_t>;

struct ArgOption {
  char shortName = 0;  // 0 when the option has none
  std::string longName;
  ArgKind kind = ArgKind::Flag;
  std::optional<ArgValue> defaultValue;
  bool required = false;
  std::string help;
};

struct ArgParser {
  std::string program;
  std::string description;
  std::vector<ArgOption> options;  // in declaration order
};

// A parser whose first option is -h/--help.
ArgParser newArgParser(std::string program, std::string description);

struct ParsedArgs {
  bool help = false;                       // -h/--help was given; nothing else was checked
  std::map<std::string, ArgValue> values;  // by long name: given, or the default

  std::optional<std::string> text(const std::string& longName) const;
  std::optional<int64_t> integer(const std::string& longName) const;
  bool flag(const std::string& longName) const;
};

// "-t|--provider-token", or "--Workers" without a short name.
std::string optionName(const ArgOption& option);

// Parses `args` (without the program name). Problems are reported option by
// option in declaration order, then arguments that match no option.
Result<ParsedArgs> parseArguments(const ArgParser& parser, const std::vector<std::string>& args);

// Whether the option named `longName` occurs in `args`, valid or not.
bool argumentGiven(const ArgParser& parser, const std::vector<std::string>& args,
                   const std::string& longName);

// The usage text: lines joined by newlines, the last one empty.
std::string usageText(const ArgParser& parser);

}  // namespace tandrel
