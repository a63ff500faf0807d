#include "config/endpoint.h"

namespace tandrel {

std::optional<Endpoint> endpointNamed(std::string_view text) {
  if (text == "avl") return Endpoint::Avl;
  if (text == "dispatch") return Endpoint::Dispatch;
  return std::nullopt;
}

}  // namespace tandrel
