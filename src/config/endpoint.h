// The two services of the cloud that a relay delivers to. The record keeps
// Cloud.Endpoint as the text it was given (the start-up dump prints it so,
// validation names it); code that acts on the endpoint decodes it here, so
// the names are compared here alone.
#pragma once

#include <optional>
#include <string_view>

namespace tandrel {

enum class Endpoint {
  Avl,       // vehicle positions, each posted as it stands
  Dispatch,  // call data, wrapped in the dispatch payload
};

// The endpoint `text` names, exactly ("avl", "dispatch"); absent for any
// other text, the empty one and other spellings ("AVL") included.
std::optional<Endpoint> endpointNamed(std::string_view text);

}  // namespace tandrel
