// The relay's modes and the Mode texts that name them. The record keeps
// Mode as the text it was given (the start-up dump prints it so); code that
// acts on the mode asks relayMode, so the names are compared here alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Every mode, one line each: X(enum value, Mode text, class). config/ reads
// the first two columns; app/ builds its table of modes from the same
// lines, so a mode without its class (a RunningMode, delivery/mode_host.h)
// cannot build.
#define TANDREL_MODES(X)                \
  X(File, "file", FileMode)             \
  X(Database, "database", DatabaseMode) \
  X(Flex, "flex", FlexModeWithAcks)

namespace tandrel {

#define TANDREL_MODE_ENUM(mode, name, entry) mode,
enum class RelayMode { TANDREL_MODES(TANDREL_MODE_ENUM) };
#undef TANDREL_MODE_ENUM

// The mode `text` names; absent for any other text, the empty one included.
std::optional<RelayMode> relayMode(std::string_view text);

// The Mode text that names `mode`.
const char* modeName(RelayMode mode);

// The Mode texts of every mode, for a reader to choose from: "file,
// database or flex".
std::string modeChoices();

}  // namespace tandrel
