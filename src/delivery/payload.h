// The JSON body of a delivery to the dispatch endpoint.
#pragma once

#include <memory>
#include <string>

#include "config/endpoint.h"
#include "delivery/workitem.h"
#include "files/files.h"
#include "net/http_client.h"

namespace tandrel {

// The relay's fixed service identifier and the build's "os/arch".
inline constexpr const char* kServiceName = "dispatch-tandrel";
#if defined(__x86_64__)
inline constexpr const char* kPlatform = "linux/amd64";
#elif defined(__aarch64__)
inline constexpr const char* kPlatform = "linux/arm64";
#else
#error "name this processor architecture as the cloud service expects it"
#endif

// host{pid,name,platform,service,serviceVersion}, file{path,encoding,data,
// modTime}, ts: in that order, compact, no trailing newline. `ts` is seconds
// since the Unix epoch.
std::string buildDispatchPayload(const WorkerData& item, double ts);

// The request body of an item whose data is in memory: the body it carries
// already, else the data itself for the avl endpoint, else the dispatch
// payload with `ts` taken now. The item's data is released.
std::string takeBody(WorkerData& item, Endpoint endpoint);

// A body made of `head`, a file's content in base64, and `tail`, encoded
// piece by piece as it is read. Reading it fails once the file has changed
// since its status was noted, so a body never mixes two versions.
BodyReader base64FileBody(std::string head, std::shared_ptr<const OpenFile> file,
                          std::string tail);

// buildDispatchPayload's body, byte for byte, for an item whose data is
// `item.DataFile`'s content in base64.
BodyReader streamedDispatchPayload(const WorkerData& item, double ts);

// The request body of an item whose data is `item.DataFile`'s content in
// base64: the data alone for the avl endpoint, else the dispatch payload.
BodyReader streamedBody(const WorkerData& item, Endpoint endpoint, double ts);

// All of `body`, for the spool, which keeps a body whole.
Result<std::string> readWhole(const BodyReader& body);

// The wall clock as the payload's ts: nanoseconds divided by 10^9.
double payloadTime();

}  // namespace tandrel
