#pragma once

// A TLS client for the phone server's tests: one request per connection, as phones send
// them, from a chosen loopback address, with or without a server name.

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <optional>
#include <string>

namespace lumra::phones::testing_tls {

struct Answer {
  bool connected = false;
  bool handshake = false;
  std::string raw;     // head and body as received
  std::string cert;    // the server's leaf, DER
  std::string status;  // "200 OK"
  std::string body;
};

struct Options {
  std::string from = "127.0.0.1";
  std::optional<std::string> sni;
  std::string to = "127.0.0.1";
};

// Sends `request` bytes as they are and reads until the server closes.
Answer exchange(int port, const std::string& request, const Options& options = {});

// A request for `target` with the Host given.
std::string request_text(const std::string& method, const std::string& target,
                         const std::string& host, const std::string& body = {});

// A plain TCP connection from `from` to `to` (nothing sent), or -1.
int connect_from(int port, const std::string& from, const std::string& to = "127.0.0.1");

}  // namespace lumra::phones::testing_tls
