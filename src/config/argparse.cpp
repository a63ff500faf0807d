/*
 * Turns the arguments into option mentions first and judges them afterwards. The first pass
 * records a faulty mention instead of stopping at it, so the second can report problems in
 * declaration order and a request for help can win over all of them. The same first pass answers
 * whether an option was given at all. The usage text is built from the same option list, with one
 * wrapping routine for its items, description and help texts.
 */
#include "config/argparse.h"

#include <algorithm>
#include <charconv>

namespace tandrel {

namespace {

constexpr size_t kWidth = 80;

bool takesValue(const ArgOption& option) {
  return option.kind == ArgKind::Text || option.kind == ArgKind::Integer;
}

std::optional<size_t> findOption(const ArgParser& parser, const std::string& longName) {
  for (size_t i = 0; i < parser.options.size(); ++i) {
    if (parser.options[i].longName == longName) return i;
  }
  return std::nullopt;
}

std::optional<size_t> findShort(const ArgParser& parser, char shortName) {
  for (size_t i = 0; i < parser.options.size(); ++i) {
    if (parser.options[i].shortName == shortName) return i;
  }
  return std::nullopt;
}

// The options one argument names ("--name", "-x" or one-letter names run
// together as "-xy"), with the value joined by "=".
struct NamedOptions {
  std::vector<size_t> options;
  // Set but empty for "--name=", which keeps that apart from "--name" with no equals sign.
  std::optional<std::string> joined;
};

// Returns nothing when the argument names no declared option, and the callers then treat it as a
// value or a leftover. A single unknown letter rejects the whole run, so "-5" is an ordinary value
// unless some option has the short name 5.
std::optional<NamedOptions> namedOptions(const ArgParser& parser, const std::string& arg) {
  if (arg.size() < 2 || arg[0] != '-') return std::nullopt;
  size_t eq = arg.find('=');
  // Without an equals sign `eq` is npos, and substr then takes the whole argument.
  std::string names = arg.substr(0, eq);
  NamedOptions named;
  if (eq != std::string::npos) named.joined = arg.substr(eq + 1);
  if (names.starts_with("--")) {
    auto index = findOption(parser, names.substr(2));
    if (!index) return std::nullopt;
    named.options.push_back(*index);
  } else {
    if (names.size() < 2) return std::nullopt;
    for (char c : names.substr(1)) {
      auto index = findShort(parser, c);
      if (!index) return std::nullopt;
      named.options.push_back(*index);
    }
  }
  // "--Keep=true" is not how a flag is given.
  if (named.joined && !takesValue(parser.options[named.options.back()])) return std::nullopt;
  return named;
}

// One mention of an option on the command line, or what is wrong with it.
struct Occurrence {
  size_t option = 0;
  std::optional<std::string> value;
  std::optional<std::string> error;
};

// Leftovers are kept apart from the mentions because they are reported only after every option has
// passed.
struct Tokens {
  std::vector<Occurrence> occurrences;  // in argument order
  std::vector<std::string> leftovers;
};

std::string bracketed(const ArgOption& option, const std::string& problem) {
  return "[" + optionName(option) + "] " + problem;
}

// Reads the value of the option at position `k` of `named`, which the
// argument args[i] gave; advances `i` past a value taken from the next one.
Occurrence readValue(const ArgParser& parser, const NamedOptions& named, size_t k,
                     const std::vector<std::string>& args, size_t& i) {
  size_t index = named.options[k];
  const ArgOption& option = parser.options[index];
  Occurrence occ{index, std::nullopt, std::nullopt};
  bool last = k + 1 == named.options.size();
  // Only the last letter of a run can take a value, and not if it is repeated in the run. With t
  // and d both taking text, "-td x" records an error for t and gives x to d.
  if (!last || std::count(named.options.begin(), named.options.end(), index) > 1) {
    occ.error = bracketed(option, "argument: The parameter must follow");
  } else if (named.joined) {
    if (named.joined->empty()) occ.error = "not enough arguments for " + optionName(option);
    else occ.value = named.joined;
  } else if (i + 1 == args.size()) {
    occ.error = "not enough arguments for " + optionName(option);
  } else if (namedOptions(parser, args[i + 1])) {
    // The next argument names a declared option, so it is not swallowed as a value. A value that
    // looks like an option has to be joined with "=".
    occ.error = bracketed(option, option.kind == ArgKind::Integer ? "must be followed by an integer"
                                                                  : "must be followed by a string");
  } else {
    // Advances the caller's index as well; otherwise the loop in tokenize would read the value
    // again as an argument of its own.
    occ.value = args[++i];
  }
  return occ;
}

// Splits the arguments without failing: a bad mention carries its error, and an argument that is
// neither an option nor a value becomes a leftover.
Tokens tokenize(const ArgParser& parser, const std::vector<std::string>& args) {
  Tokens tokens;
  for (size_t i = 0; i < args.size(); ++i) {
    // Drops an empty argument standing alone. One that follows an option needing a value never
    // gets here, as readValue has already taken it as an empty value.
    if (args[i].empty()) continue;
    auto named = namedOptions(parser, args[i]);
    if (!named) {
      tokens.leftovers.push_back(args[i]);
      continue;
    }
    for (size_t k = 0; k < named->options.size(); ++k) {
      size_t index = named->options[k];
      if (takesValue(parser.options[index])) {
        tokens.occurrences.push_back(readValue(parser, *named, k, args, i));
      } else {
        tokens.occurrences.push_back(Occurrence{index, std::nullopt, std::nullopt});
      }
    }
  }
  return tokens;
}

// Decimal with an optional sign, as the operator types it.
std::optional<int64_t> parseInteger(std::string text) {
  // from_chars accepts a minus sign but no plus, so the plus is removed here. The second check
  // keeps "+-5" from passing as -5.
  if (!text.empty() && text[0] == '+') {
    text.erase(0, 1);
    if (!text.empty() && text[0] == '-') return std::nullopt;
  }
  int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // Rejects numbers outside 64 bits, trailing characters as in "12x", and empty text.
  if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
  return value;
}

// `given` must hold a value for text and integer options. That is so because readValue sets either
// a value or an error, and applyOption returns on the error first.
Result<ArgValue> valueOf(const ArgOption& option, const std::optional<std::string>& given) {
  switch (option.kind) {
    case ArgKind::Text: return ArgValue(*given);
    case ArgKind::Integer:
      if (auto n = parseInteger(*given)) return ArgValue(*n);
      return Status::Error(bracketed(option, "bad integer value [" + *given + "]"));
    default: return ArgValue(true);
  }
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "" : " ") + part;
  return out;
}

// Applies the occurrences of option `index`, then its required mark or
// default. Error when something about this option is wrong.
Status applyOption(const ArgParser& parser, size_t index, const Tokens& tokens,
                   ParsedArgs& parsed) {
  const ArgOption& option = parser.options[index];
  for (const auto& occ : tokens.occurrences) {
    if (occ.option != index) continue;
    if (occ.error) return Status::Error(*occ.error);
    // The map doubles as the record of what was seen. This works because the default is stored
    // only after the loop, so a single mention never collides with it.
    if (parsed.values.count(option.longName)) {
      return Status::Error(bracketed(option, "can only be present once"));
    }
    auto value = valueOf(option, occ.value);
    if (!value.ok()) return value.status();
    parsed.values[option.longName] = value.value();
  }
  if (parsed.values.count(option.longName)) return Status();
  // Checked before the default, so a default on a required option would never be used.
  if (option.required) return Status::Error(bracketed(option, "is required"));
  if (option.defaultValue) parsed.values[option.longName] = *option.defaultValue;
  return Status();
}

std::string defaultText(const ArgValue& value) {
  if (auto b = std::get_if<bool>(&value)) return *b ? "true" : "false";
  if (auto n = std::get_if<int64_t>(&value)) return std::to_string(*n);
  return std::get<std::string>(value);
}

std::string helpText(const ArgOption& option) {
  std::string text = option.help;
  // A default on a required option is not shown, as it could not take effect.
  if (!option.required && option.defaultValue)
    text += ". Default: " + defaultText(*option.defaultValue);
  return text;
}

std::string usageItem(const ArgOption& option) {
  std::string item = optionName(option);
  if (option.kind == ArgKind::Text) item += " \"<value>\"";
  if (option.kind == ArgKind::Integer) item += " <integer>";
  return option.required ? item : "[" + item + "]";
}

// Appends `item` after one space. An item that would make the line the full
// width or longer, that space counted, is split at its spaces while the line
// has more than a tenth of the width left, and otherwise starts a new line
// indented by `indent`. Split pieces follow the same rule.
void appendWrapped(std::string& text, const std::string& item, size_t indent, bool canSplit) {
  size_t lineStart = text.rfind('\n');
  size_t lineLength = lineStart == std::string::npos ? text.size() : text.size() - lineStart - 1;
  // The 1 is the space before the item. On a line of 20 characters an item of 58 fits, making 79,
  // while one of 59 would make 80 and is wrapped.
  if (lineLength + 1 + item.size() >= kWidth) {
    // With a width of 80, an item is split only on lines shorter than 72 characters.
    if (canSplit && lineLength < kWidth - kWidth / 10) {
      size_t from = 0;
      for (size_t space = item.find(' '); space != std::string::npos;
           space = item.find(' ', from)) {
        // Pieces are passed as unsplittable, so the recursion goes one level deep. A piece too
        // long for a whole line is still written in full on a line of its own.
        appendWrapped(text, item.substr(from, space - from), indent, false);
        from = space + 1;
      }
      appendWrapped(text, item.substr(from), indent, false);
      return;
    }
    text += '\n';
    text.append(indent, ' ');
  }
  // Added after a line break too, so wrapped text starts one column beyond `indent`.
  text += ' ';
  text += item;
}

std::string argumentLine(const ArgOption& option, size_t helpColumn) {
  // Both forms are six characters wide, which lines up the long names whether or not there is a
  // short one.
  std::string line = option.shortName ? std::string("  -") + option.shortName + "  " : "      ";
  line += "--" + option.longName;
  if (line.size() < helpColumn) line.append(helpColumn - line.size(), ' ');
  if (!option.help.empty()) appendWrapped(line, helpText(option), helpColumn, true);
  return line;
}

}  // namespace

ArgParser newArgParser(std::string program, std::string description) {
  ArgParser parser{std::move(program), std::move(description), {}};
  parser.options.push_back(
      {'h', "help", ArgKind::Help, std::nullopt, false, "Print help information"});
  return parser;
}

// Empty when the option was neither given nor has a default. std::get throws if the option is of
// another kind, so the accessor must match the declaration; the same holds for the two below.
std::optional<std::string> ParsedArgs::text(const std::string& longName) const {
  auto it = values.find(longName);
  if (it == values.end()) return std::nullopt;
  return std::get<std::string>(it->second);
}

std::optional<int64_t> ParsedArgs::integer(const std::string& longName) const {
  auto it = values.find(longName);
  if (it == values.end()) return std::nullopt;
  return std::get<int64_t>(it->second);
}

// A flag that was not given and has no default reads as false.
bool ParsedArgs::flag(const std::string& longName) const {
  auto it = values.find(longName);
  return it != values.end() && std::get<bool>(it->second);
}

std::string optionName(const ArgOption& option) {
  if (!option.shortName) return "--" + option.longName;
  return std::string("-") + option.shortName + "|--" + option.longName;
}

// Looks for help before any option is checked, so "-h" works even when required options are
// missing or others are faulty. The values are then left empty, and callers must look at `help`
// before reading them.
Result<ParsedArgs> parseArguments(const ArgParser& parser, const std::vector<std::string>& args) {
  Tokens tokens = tokenize(parser, args);
  ParsedArgs parsed;
  for (const auto& occ : tokens.occurrences) {
    if (parser.options[occ.option].kind == ArgKind::Help) {
      parsed.help = true;
      return parsed;
    }
  }
  for (size_t i = 0; i < parser.options.size(); ++i) {
    Status st = applyOption(parser, i, tokens, parsed);
    if (!st.ok()) return st;
  }
  if (!tokens.leftovers.empty())
    return Status::Error("unknown arguments " + join(tokens.leftovers));
  return parsed;
}

bool argumentGiven(const ArgParser& parser, const std::vector<std::string>& args,
                   const std::string& longName) {
  auto index = findOption(parser, longName);
  if (!index) return false;
  // Going through the tokens, not comparing strings, finds short names and runs too, and does not
  // count a value such as the one in "--name=-p" as the option -p.
  Tokens tokens = tokenize(parser, args);
  return std::any_of(tokens.occurrences.begin(), tokens.occurrences.end(),
                     [&](const Occurrence& occ) { return occ.option == *index; });
}

std::string usageText(const ArgParser& parser) {
  std::string text = "usage:";
  appendWrapped(text, parser.program, 0, true);
  // Measured after the program name, so wrapped items line up behind it.
  const size_t indent = text.size();
  for (const auto& option : parser.options) appendWrapped(text, usageItem(option), indent, true);
  text += "\n\n";
  // The description starts on a fresh line, so its indent is written by hand; appendWrapped then
  // adds its one space.
  text.append(indent, ' ');
  appendWrapped(text, parser.description, indent, true);
  text += "\n\nArguments:\n\n";
  size_t longest = 0;
  for (const auto& option : parser.options) longest = std::max(longest, option.longName.size());
  // Six characters of prefix, two dashes and one space make 9. With "help" as the longest name the
  // column is 13, and the space appendWrapped adds puts the text two spaces after that name.
  for (const auto& option : parser.options) text += argumentLine(option, longest + 9) + "\n";
  return text;
}

}  // namespace tandrel
