#include "config/mode.h"

namespace tandrel {

namespace {

struct Named {
  RelayMode mode;
  const char* name;
};

constexpr Named kNames[] = {
    {RelayMode::File, "file"},
    {RelayMode::Database, "database"},
    {RelayMode::Flex, "flex"},
};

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
