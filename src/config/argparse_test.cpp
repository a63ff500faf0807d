#include "config/argparse.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace tandrel {

namespace {

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

ArgOption flag(std::string longName, std::string help = "") {
  return {0, std::move(longName), ArgKind::Flag, std::nullopt, false, std::move(help)};
}

ArgOption text(std::string longName) {
  return {0, std::move(longName), ArgKind::Text, std::nullopt, false, ""};
}

// "usage: p" is 8 characters, so continuation lines are indented by 8; with
// -h/--help the first line is 20 characters before the next item.
ArgParser parser(std::string description, std::vector<ArgOption> options) {
  ArgParser p = newArgParser("p", std::move(description));
  for (auto& o : options) p.options.push_back(std::move(o));
  return p;
}

}  // namespace

// An item goes on the line only while the line stays shorter than 80
// characters, the space before the item included; otherwise it starts a new
// line (or, on a line shorter than 72, is split at its spaces first).
TEST(UsageText, WrapsBeforeALineOf80Characters) {
  const std::string a54(54, 'a'), a55(55, 'a'), a56(56, 'a');
  const std::string x60(60, 'x'), y9(9, 'y'), y10(10, 'y'), w50(50, 'w'), z14(14, 'z'),
      z15(15, 'z');
  struct Case {
    const char* place;
    ArgParser parser;
    size_t at;                          // index of the first line checked
    std::vector<std::string> expected;  // lines from `at` on
  } cases[] = {
      {"usage line, 79", parser("d", {flag(a54)}), 0, {"usage: p [-h|--help] [--" + a54 + "]"}},
      {"usage line, 80",
       parser("d", {flag(a55)}),
       0,
       {"usage: p [-h|--help]", "         [--" + a55 + "]"}},
      {"split piece, 79",
       parser("d", {text(a55)}),
       0,
       {"usage: p [-h|--help] [--" + a55, "         \"<value>\"]"}},
      {"split piece, 80",
       parser("d", {text(a56)}),
       0,
       {"usage: p [-h|--help]", "         [--" + a56 + " \"<value>\"]"}},
      {"description, 79", parser(x60 + " " + y9, {}), 2, {"         " + x60 + " " + y9}},
      {"description, 80", parser(x60 + " " + y10, {}), 2, {"         " + x60, "         " + y10}},
      {"help text, 79",
       parser("d", {flag("name", w50 + " " + z14)}),
       7,
       {"      --name  " + w50 + " " + z14}},
      {"help text, 80",
       parser("d", {flag("name", w50 + " " + z15)}),
       7,
       {"      --name  " + w50, std::string(13, ' ') + " " + z15}},
  };
  for (const auto& c : cases) {
    auto got = lines(usageText(c.parser));
    ASSERT_GE(got.size(), c.at + c.expected.size()) << c.place << "\n" << usageText(c.parser);
    for (size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(got[c.at + i], c.expected[i]) << c.place << ", line " << c.at + i;
    }
    for (const auto& line : got) EXPECT_LT(line.size(), 80u) << c.place << ": " << line;
  }
}

}  // namespace tandrel
