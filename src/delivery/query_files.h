// Query files: the SQL or XML texts that database and Flex mode run at every
// poll, one file per query.
#pragma once

#include <string>
#include <vector>

#include "base/status.h"

namespace tandrel {

// The whole content of each file in `directoryPath` whose lower-cased name
// ends in `fileSuffix` (lower-cased; no dot is implied, so "sql" also takes
// a file named "nosql"), in ascending byte order of the names. Directories
// and other names are skipped with an info line each. A directory that
// cannot be listed, or any matching file that cannot be read, gives that
// error and no list. An empty list means no file matched.
Result<std::vector<std::string>> readOrderedQueryFiles(const std::string& directoryPath,
                                                       const std::string& fileSuffix);

}  // namespace tandrel
