// The work item of one file, shared by the intake and the initial scan.
#pragma once

#include <sys/stat.h>

#include <string>

#include "delivery/workitem.h"

// `bytes` base64-encoded (and then released), the modification time from
// `status` in whole seconds, `path` as the file stands at hand-over.
WorkerData fileItem(std::string bytes, const struct stat& status, const std::string& path,
                    bool keep);
