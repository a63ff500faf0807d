// The configuration record: built once at start-up, then only read.
// An optional value may be absent, which is not the same as empty.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "config/mode.h"
#include "config/schema.h"

namespace tandrel {

// The two cloud hosts accepted in Cloud.Server (build settings, defined in
// cloud_hosts.cpp).
extern const char* const kProductionCloudHost;
extern const char* const kDevelopmentCloudHost;
inline constexpr const char* Version = TANDREL_VERSION;

// A field's initial value is its default, or its type's empty value when it
// has none: a record made in code holds what a file that names no key
// reads as, and a section holds its defaults the moment it comes into being.
template <class T>
T initialValue(std::nullopt_t) {
  return T{};
}
template <class T, class V>
T initialValue(V byDefault) {
  return T(byDefault);
}

// The records are made from the field lists of schema.h.
#define TANDREL_FIELD_MEMBER(type, name, byDefault, ...) type name = initialValue<type>(byDefault);
#define TANDREL_SECTION_MEMBER(name, type, fields, defaultsFrom) type name;

struct TandrelConfigCloud {
  TANDREL_CLOUD_FIELDS(TANDREL_FIELD_MEMBER)
};

struct TandrelConfigFileMode {
  TANDREL_FILES_FIELDS(TANDREL_FIELD_MEMBER)
};

struct TandrelConfigDatabaseMode {
  TANDREL_DATABASE_FIELDS(TANDREL_FIELD_MEMBER)
};

struct TandrelConfigFlexMode {
  TANDREL_FLEX_FIELDS(TANDREL_FIELD_MEMBER)
};

struct TandrelConfigAvlMode {
  TANDREL_AVL_FIELDS(TANDREL_FIELD_MEMBER)
};

struct TandrelConfigNew {
  TANDREL_ROOT_FIELDS(TANDREL_FIELD_MEMBER)
  TANDREL_SECTIONS(TANDREL_SECTION_MEMBER)
};

#undef TANDREL_FIELD_MEMBER
#undef TANDREL_SECTION_MEMBER

}  // namespace tandrel
