#include "config/dump.h"

#include "platform/json_writer.h"
#include "platform/url.h"

namespace tandrel {

namespace {

const char* kMask = "****";

void optionalText(JsonWriter& w, const char* name, const std::optional<std::string>& v) {
  w.key(name);
  v ? w.string(*v) : w.null();
}

void optionalSecret(JsonWriter& w, const char* name, const std::optional<std::string>& v) {
  w.key(name);
  v ? w.string(kMask) : w.null();
}

void optionalInt(JsonWriter& w, const char* name, const std::optional<int64_t>& v) {
  w.key(name);
  v ? w.integer(*v) : w.null();
}

void optionalBool(JsonWriter& w, const char* name, const std::optional<bool>& v) {
  w.key(name);
  v ? w.boolean(*v) : w.null();
}

void writeCloud(JsonWriter& w, const TandrelConfigCloud& c) {
  w.beginObject();
  w.key("ProviderToken").string(kMask);
  optionalText(w, "DestinationId", c.DestinationId);
  w.key("Server").string(c.Server);
  w.key("Endpoint").string(c.Endpoint);
  std::optional<std::string> proxy;
  if (c.HTTPProxyURL) proxy = maskUrlPassword(*c.HTTPProxyURL);
  optionalText(w, "HTTPProxyURL", proxy);
  optionalBool(w, "IgnoreSSLErrors", c.IgnoreSSLErrors);
  w.endObject();
}

void writeFiles(JsonWriter& w, const TandrelConfigFileMode& f) {
  w.beginObject();
  w.key("Path").string(f.Path);
  optionalText(w, "ProcessingPath", f.ProcessingPath);
  optionalBool(w, "ProcessingCopy", f.ProcessingCopy);
  w.key("Keep").boolean(f.Keep);
  w.key("NoScan").boolean(f.NoScan);
  w.key("AllowCreates").boolean(f.AllowCreates);
  w.endObject();
}

void writeDatabase(JsonWriter& w, const TandrelConfigDatabaseMode& d) {
  w.beginObject();
  w.key("Type").string(d.Type);
  w.key("PollingInterval").integer(d.PollingInterval);
  optionalInt(w, "TimeOffset", d.TimeOffset);
  optionalSecret(w, "OdbcUri", d.OdbcUri);
  optionalText(w, "Host", d.Host);
  optionalInt(w, "Port", d.Port);
  optionalText(w, "User", d.User);
  optionalSecret(w, "Password", d.Password);
  optionalText(w, "QueryMode", d.QueryMode);
  optionalText(w, "DatabaseName", d.DatabaseName);
  optionalText(w, "Table", d.Table);
  optionalText(w, "DateCol", d.DateCol);
  optionalText(w, "Query", d.Query);
  optionalText(w, "QueryDirectory", d.QueryDirectory);
  w.endObject();
}

void writeFlex(JsonWriter& w, const TandrelConfigFlexMode& f) {
  w.beginObject();
  w.key("DexServerHost").string(f.DexServerHost);
  w.key("DexServerPort").integer(f.DexServerPort);
  optionalBool(w, "EnableComments", f.EnableComments);
  w.key("PollingInterval").integer(f.PollingInterval);
  w.key("SocketTimeout").integer(f.SocketTimeout);
  optionalText(w, "QueryDirectory", f.QueryDirectory);
  optionalText(w, "QueryXML", f.QueryXML);
  w.endObject();
}

void writeAvl(JsonWriter& w, const TandrelConfigAvlMode& a) {
  w.beginObject();
  optionalText(w, "AltitudeField", a.AltitudeField);
  optionalText(w, "SpeedField", a.SpeedField);
  w.key("IdField").string(a.IdField);
  w.key("LatitudeField").string(a.LatitudeField);
  w.key("LongitudeField").string(a.LongitudeField);
  optionalText(w, "CoordinateFormat", a.CoordinateFormat);
  w.endObject();
}

template <class T, class F>
void optionalSection(JsonWriter& w, const char* name, const std::optional<T>& section, F write) {
  w.key(name);
  section ? write(w, *section) : (void)w.null();
}

}  // namespace

std::string configDump(const TandrelConfigNew& cfg) {
  JsonWriter w;
  w.beginObject();
  w.key("Mode").string(cfg.Mode);
  w.key("Workers").integer(cfg.Workers);
  w.key("Verbose").boolean(cfg.Verbose);
  optionalText(w, "LogFile", cfg.LogFile);
  w.key("Cloud");
  writeCloud(w, cfg.Cloud);
  optionalSection(w, "Files", cfg.Files, writeFiles);
  optionalSection(w, "Database", cfg.Database, writeDatabase);
  optionalSection(w, "Flex", cfg.Flex, writeFlex);
  optionalSection(w, "Avl", cfg.Avl, writeAvl);
  w.endObject();
  return w.take();
}

}  // namespace tandrel
