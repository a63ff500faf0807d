// The files the relay itself reads and writes, which a mode that takes files
// from a directory must never take as input: the configuration file that
// was loaded and the log file.
#pragma once

#include <string>

namespace tandrel {

// The configuration file loadConfig read, as an absolute path; empty when
// the command line was used. Set once, on the main thread, before any
// other thread starts.
const std::string& loadedConfigFile();
void setLoadedConfigFile(std::string path);

// The file the log is written to for a configured LogFile: the name itself,
// or, when it is empty, dispatch-tandrel.log in $TMPDIR (else /tmp).
std::string logFilePath(const std::string& configured);

}  // namespace tandrel
