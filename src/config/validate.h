// The validation rules of the configuration record. Each Validate returns
// ok, or an error whose text lists every failing field sorted by name:
// "Cloud: (Endpoint: must be a valid value; ProviderToken: cannot be
// blank.); Workers: cannot be blank."
#pragma once

#include "base/status.h"
#include "config/config.h"

namespace tandrel {

Status Validate(const TandrelConfigNew& cfg);
Status Validate(const TandrelConfigCloud& c);
Status Validate(const TandrelConfigFileMode& f);
Status Validate(const TandrelConfigDatabaseMode& d);
Status Validate(const TandrelConfigFlexMode& f);
Status Validate(const TandrelConfigAvlMode& a);

}  // namespace tandrel
