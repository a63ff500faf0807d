/*
 * Translates between modes and their names through one table, built from the TANDREL_MODES list,
 * so a mode added there is known to both lookups; texts must match exactly.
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

}  // namespace tandrel
