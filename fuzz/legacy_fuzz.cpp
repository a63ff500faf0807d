// The flat configuration file of earlier releases: any of the four readers,
// then the legacy decoder, its checks and the migration to the current record.
#include <cstdint>

#include "config/configfile.h"
#include "config/legacy.h"
#include "fuzz_support.h"

using namespace tandrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ConfigFormat* format;
  std::string_view text;
  // A false split leaves format and text unset, so it must be tested before either is used.
  if (!splitConfigInput(data, size, format, text) || text.size() > kMaxConfigFileSize) return 0;
  auto tree = format->read(text);
  if (!tree.ok()) return 0;
  auto legacy = decodeLegacyConfig(tree.value());
  // The checks run on the decoded record before migration; a file refused at either step ends the
  // run without a finding.
  if (!legacy.ok() || !validateConfig(legacy.value())) return 0;
  const TandrelConfig& old = legacy.value();
  fuzzRequire(old.Endpoint == "dispatch" || old.Endpoint == "avl",
              "an accepted legacy file names a known endpoint");

  auto migrated = migrateConfig(old);
  // An absent value and an empty one count the same, so a token of "" makes migration fail just as
  // a missing token does.
  bool identified = old.ProviderToken.value_or("") != "" && old.DestinationId.value_or("") != "";
  fuzzRequire(migrated.ok() == identified,
              "migration fails exactly when the token or the destination is missing");
  if (!migrated.ok()) return 0;
  const TandrelConfigNew& c = migrated.value();
  // An absent DatabaseMode counts as false and so expects file mode.
  bool database = old.DatabaseMode.value_or(false);
  fuzzRequire(c.Mode == (database ? "database" : "file"), "the mode follows DatabaseMode");
  fuzzRequire(c.Database.has_value() == database && c.Files.has_value() == !database,
              "exactly the mode's section is made");
  fuzzRequire(c.Cloud.Server == kProductionCloudHost || c.Cloud.Server == kDevelopmentCloudHost,
              "a migrated record names a known cloud host");
  // Both dereferences rest on earlier checks: a successful migration implies a token that is not
  // empty, and the endpoint was compared with its two known names.
  fuzzRequire(c.Cloud.ProviderToken == *old.ProviderToken && c.Cloud.Endpoint == *old.Endpoint,
              "the token and the endpoint are carried unchanged");
  // An absent DatabaseType never equals "odbc", so such a record skips this check. The section
  // read below exists because it was required above for database mode.
  if (database && old.DatabaseType == "odbc") {
    fuzzRequire(c.Database->OdbcUri == old.DatabaseHost && !c.Database->Host,
                "an ODBC connection string goes to OdbcUri only");
  }
  return 0;
}
