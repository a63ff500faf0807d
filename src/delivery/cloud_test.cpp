#include "delivery/cloud.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "testing/log_capture.h"

namespace tandrel {

TEST(ConfiguredProxy, AnnouncedOnlyWhenPresent) {
  LogCapture log;
  TandrelConfigCloud cloud;
  EXPECT_FALSE(configuredProxy(cloud, "Using provided HTTP proxy for sending data"));
  EXPECT_TRUE(log.lines().empty());
  cloud.HTTPProxyURL = "http://u:p@127.0.0.1:3128";
  EXPECT_EQ(configuredProxy(cloud, "Using provided HTTP proxy for sending data"),
            "http://u:p@127.0.0.1:3128");
  // The count covers both calls: the one without a proxy has to stay silent for it to be one.
  EXPECT_EQ(log.matching("Using provided HTTP proxy for sending data").size(), 1u);
}

TEST(CheckProxy, AnUnparsableUrlIsError10AfterTheAnnouncement) {
  LogCapture log;
  TandrelConfigCloud cloud;
  EXPECT_TRUE(checkProxy(cloud, "Using provided HTTP proxy for sending data").ok());
  cloud.HTTPProxyURL = "http://u:p@127.0.0.1:3128";
  EXPECT_TRUE(checkProxy(cloud, "Using provided HTTP proxy for sending data").ok());
  EXPECT_TRUE(log.lines().empty());  // the workers announce a usable proxy themselves
  // The bracket that opens the IPv6 address is never closed, so this cannot be parsed as a URL.
  cloud.HTTPProxyURL = "http://[::1";
  EXPECT_EQ(checkProxy(cloud, "Using provided HTTP proxy for sending data").message(),
            "[ERROR - 10] Unable to use HTTP proxy, the URL is invalid");
  EXPECT_EQ(log.matching("Using provided HTTP proxy for sending data").size(), 1u);
}

TEST(CloudUrls, BuiltFromTheCloudSection) {
  TandrelConfigCloud cloud;
  cloud.ProviderToken = "tok";
  cloud.Server = "localhost:18443";
  cloud.DestinationId = "dest";
  EXPECT_EQ(dispatchUrl(cloud), "https://localhost:18443/api/2.2/dispatch/dest?providerToken=tok");
  EXPECT_EQ(avlUrl(cloud), "https://localhost:18443/api/2.2/external/avl/tok");
  EXPECT_EQ(heartbeatUrl(cloud), "https://localhost:18443/api/2.2/services/tandrel/tok");
  // DestinationId is optional, and building the dispatch URL without one must not fail: its path
  // segment is just empty, with the slash before it kept.
  cloud.DestinationId.reset();  // the avl endpoint needs none
  EXPECT_EQ(dispatchUrl(cloud), "https://localhost:18443/api/2.2/dispatch/?providerToken=tok");
}

// In form encoding a space turns into "+", so a real "+" has to go out as %2B, and "%" as %25.
// Encoding twice would make that %252B. The letter é is encoded by its two UTF-8 bytes, C3 and A9.
TEST(AckWebSocketUrl, TokenFormEncodedOnce) {
  struct Case {
    const char* server;
    const char* token;
    const char* url;
  } cases[] = {
      {"api.varnel.com", "abc-DEF_1.2~3",
       "wss://api.varnel.com/api/2.2/ws?apiKey=abc-DEF_1.2~3&varnelType=internal"},
      {"localhost:18443", "a b+c/d=e&f%",
       "wss://localhost:18443/api/2.2/ws?apiKey=a+b%2Bc%2Fd%3De%26f%25&varnelType=internal"},
      {"h", "é", "wss://h/api/2.2/ws?apiKey=%C3%A9&varnelType=internal"},
      {"h", "", "wss://h/api/2.2/ws?apiKey=&varnelType=internal"},
  };
  for (const auto& c : cases) EXPECT_EQ(ackWebSocketUrl(c.server, c.token), c.url) << c.token;
}

// Anything but the two names is refused at start-up; a record made in code
// without a name delivers to dispatch, as it always has.
TEST(DeliveryEndpoint, AvlOnlyWhenNamedExactly) {
  struct Case {
    const char* text;
    Endpoint endpoint;
  } cases[] = {{"avl", Endpoint::Avl},       {"dispatch", Endpoint::Dispatch},
               {"", Endpoint::Dispatch},     {"AVL", Endpoint::Dispatch},
               {"avl ", Endpoint::Dispatch}, {"Dispatch", Endpoint::Dispatch}};
  for (const auto& c : cases) {
    TandrelConfigCloud cloud;
    cloud.Endpoint = c.text;
    EXPECT_EQ(deliveryEndpoint(cloud), c.endpoint) << '"' << c.text << '"';
  }
}

}  // namespace tandrel
