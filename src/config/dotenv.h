// The dotenv reader: one KEY=value setting a line. A key inside a section
// is written with a point, `Cloud.ProviderToken=...`; every value is text
// (the decoder converts it). Blank lines and lines starting with "#" are
// skipped, an "export " in front of the key is allowed. A value may be
// 'single-quoted' (taken literally) or "double-quoted" (escapes \n \r \t
// \" \\); an unquoted value ends at a " #" comment and is trimmed. No
// variable is expanded: the environment never changes the configuration.
#pragma once

#include <string_view>

#include "base/status.h"
#include "config/tree.h"

namespace tandrel {

Result<ConfigNode> readDotenv(std::string_view text);

}  // namespace tandrel
