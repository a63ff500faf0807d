// Whether a setting holds a value: present, and not empty or zero.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tandrel {

inline bool filled(const std::string& v) { return !v.empty(); }
inline bool filled(int64_t v) { return v != 0; }
template <class T>
bool filled(const std::optional<T>& v) {
  return v && filled(*v);
}

}  // namespace tandrel
