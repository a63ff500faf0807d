// The relay's modes and the Mode texts that name them. The record keeps
// Mode as the text it was given (the start-up dump prints it so); code that
// acts on the mode asks relayMode, so the names are compared here alone.
#pragma once

#include <optional>
#include <string_view>

namespace tandrel {

enum class RelayMode { File, Database, Flex };

// The mode `text` names; absent for any other text, the empty one included.
std::optional<RelayMode> relayMode(std::string_view text);

// The Mode text that names `mode`.
const char* modeName(RelayMode mode);

}  // namespace tandrel
