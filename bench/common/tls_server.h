// The HTTPS servers of the benchmarks: plain enough to never be what limits
// a measurement. One thread per connection.
#pragma once

#include <openssl/ssl.h>

#include <functional>
#include <string>
#include <string_view>

// Listens on 127.0.0.1:`port` with the certificate chain and key, prints
// "listening" on standard output, and runs `serve` on a thread of its own
// for each connection once its TLS handshake is done; the connection is
// closed when `serve` returns. Returns 1 only when it cannot start.
int runTlsServer(const char* port, const char* certFile, const char* keyFile, void (*serve)(SSL*));

// The length of the whole request at the front of `buf`, or 0 while it is
// incomplete.
size_t requestLength(const std::string& buf);

// Reads the requests of one connection and answers each with an empty "200"
// once `onRequest` (given the whole request) has returned.
void answerEach200(SSL* ssl, const std::function<void(std::string_view request)>& onRequest);
