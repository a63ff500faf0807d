/*
 * Translates between modes and their texts by scanning one table expanded from TANDREL_MODES, so a
 * line added there reaches every function here.
 */
#include "config/mode.h"

namespace tandrel {

namespace {

struct Named {
  RelayMode mode;
  const char* name;
};

#define TANDREL_MODE_NAME(mode, name, entry) {RelayMode::mode, name},
constexpr Named kNames[] = {TANDREL_MODES(TANDREL_MODE_NAME)};
#undef TANDREL_MODE_NAME

}  // namespace

std::optional<RelayMode> relayMode(std::string_view text) {
  for (const auto& n : kNames) {
    if (text == n.name) return n.mode;
  }
  return std::nullopt;
}

const char* modeName(RelayMode mode) {
  for (const auto& n : kNames) {
    if (n.mode == mode) return n.name;
  }
  return "";
}

std::string modeChoices() {
  std::string choices;
  for (size_t i = 0; i < std::size(kNames); ++i) {
    // With three entries, i = 1 gets ", " and i = 2, the last, gets " or ".
    if (i > 0) choices += i + 1 == std::size(kNames) ? " or " : ", ";
    choices += kNames[i].name;
  }
  return choices;
}

}  // namespace tandrel
