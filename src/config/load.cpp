#include "config/load.h"

// Placeholder until configuration loading lands.
std::optional<TandrelConfigNew> loadConfig(const std::vector<std::string>&) { return std::nullopt; }
