// The configuration record: built once at start-up, then only read.
// An optional value may be absent, which is not the same as empty.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "config/schema.h"

namespace tandrel {

// The two cloud hosts accepted in Cloud.Server (build settings, defined in
// cloud_hosts.cpp).
extern const char* const kProductionCloudHost;
extern const char* const kDevelopmentCloudHost;
inline constexpr const char* Version = TANDREL_VERSION;

// The records are made from the field lists of schema.h; a field's initial
// value is its type's empty value, not its default.
#define TANDREL_FIELD_MEMBER(type, name, ...) type name{};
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
