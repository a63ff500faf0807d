/*
 * Tries the way to the cloud service and reports one line per step: name resolution, connection,
 * TLS, then a real heartbeat. A single probe covers the first three and records where it stopped;
 * checkCloud turns that into passed lines up to the failing step and one failed line for it. The
 * heartbeat follows only when all three passed, through an HttpClient of its own. With a proxy
 * configured, the first two lines and their remedies speak of the proxy.
 */
#include <ctime>

#include "ctl/checks.h"
#include "delivery/cloud.h"
#include "delivery/heartbeat.h"
#include "net/host_port.h"
#include "net/http_client.h"
#include "text/url.h"

namespace tandrel {

namespace {

using Step = ConnectionProbe::Step;

std::string certificateText(const ConnectionProbe& probe, const std::string& host) {
  std::string text = "certificate valid for " + host;
  if (probe.certificateExpires) {
    // Integer division drops the started day: 200000 seconds left give 2 days, and less than 86400
    // seconds gives 0.
    const int64_t days = (*probe.certificateExpires - std::time(nullptr)) / 86400;
    text += ", expires in " + std::to_string(days) + " days";
  }
  return text;
}

void checkHeartbeat(const TandrelConfigCloud& cloud, CheckReport& report) {
  HttpClient client(heartbeatOptions(cloud));
  auto answer = sendHeartbeat(client, cloud);
  const char* name = "cloud heartbeat";
  if (!answer.ok()) {
    report.add(failed(name, answer.status().message(),
                      "try again; if it lasts, check the network path to the service"));
    return;
  }
  const long status = answer.value().status;
  const std::string http = "HTTP " + std::to_string(status);
  // Takes the whole 2xx class: 204 / 100 is 2, while 503 / 100 is 5 and ends in the last branch.
  if (status / 100 == 2) {
    report.add(passed(name, http));
  } else if (status == 401 || status == 403) {
    report.add(failed(name, "the provider token was refused (" + http + ")",
                      "check Cloud.ProviderToken with Varnel support"));
  } else {
    report.add(failed(name, "the service answered " + http,
                      "try again later; if it lasts, call Varnel support"));
  }
}

}  // namespace

void checkCloud(const TandrelConfigNew& cfg, CheckReport& report) {
  const TandrelConfigCloud& cloud = cfg.Cloud;
  const std::string url = heartbeatUrl(cloud);
  // The host taken apart here serves only the texts of the lines; the probe gets the whole URL.
  // That is why a URL that does not parse falls back to default parts instead of ending the check.
  const std::string authority = parseUrl(url).value_or(UrlParts{}).host;
  auto split = splitHostPort(authority);
  const std::string host = split.ok() ? split.value().host : authority;
  HttpClientOptions options = heartbeatOptions(cloud);
  options.timeout = kCheckLimit;
  const ConnectionProbe probe = probeConnection(url, options);
  const bool proxy = cloud.HTTPProxyURL.has_value();

  // The failures are tested in the order of the steps, so reaching a later test means the earlier
  // steps passed and their lines can be added on the way.
  if (probe.failedAt == Step::Resolve) {
    report.add(failed("cloud name resolution", probe.error,
                      proxy ? "check the host of Cloud.HTTPProxyURL and this host's DNS settings"
                            : "check Cloud.Server and this host's DNS settings"));
    return;
  }
  report.add(
      passed("cloud name resolution",
             proxy ? "the proxy's name resolved; the proxy resolves " + host : host + " resolved"));
  if (probe.failedAt == Step::Connect) {
    report.add(failed("cloud connection", probe.error,
                      proxy ? "check that the proxy runs and lets this host reach " + host
                            : "check that a firewall lets this host reach " + host));
    return;
  }
  report.add(passed("cloud connection",
                    proxy ? "through the proxy at " + probe.address : "to " + probe.address));
  if (probe.failedAt == Step::Tls) {
    report.add(failed("cloud TLS", probe.error,
                      "check the system clock and that the certificate authority of the "
                      "service is in the system trust store"));
    return;
  }
  std::string tls = certificateText(probe, host);
  // An absent setting counts as false. When it is true the line still passes, with a note added.
  if (cloud.IgnoreSSLErrors.value_or(false)) {
    tls += "; Cloud.IgnoreSSLErrors is true: deliveries do not check it";
  }
  report.add(passed("cloud TLS", tls));
  checkHeartbeat(cloud, report);
}

}  // namespace tandrel
