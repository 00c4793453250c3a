#include "tls_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>

namespace lumra::phones::testing_tls {

int connect_from(int port, const std::string& from, const std::string& to_ip) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, to_ip.c_str(), &to.sin_addr);
  timeval tv{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

Answer exchange(int port, const std::string& request, const Options& options) {
  Answer out;
  int fd = connect_from(port, options.from, options.to);
  if (fd < 0) return out;
  out.connected = true;
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  if (options.sni) SSL_set_tlsext_host_name(ssl, options.sni->c_str());
  if (SSL_connect(ssl) == 1) {
    out.handshake = true;
    if (X509* cert = SSL_get1_peer_certificate(ssl)) {
      unsigned char* der = nullptr;
      int n = i2d_X509(cert, &der);
      if (n > 0) out.cert.assign(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
      OPENSSL_free(der);
      X509_free(cert);
    }
    std::size_t at = 0;
    while (at < request.size()) {
      int n = SSL_write(ssl, request.data() + at, static_cast<int>(request.size() - at));
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    char buf[4096];
    while (true) {
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) break;
      out.raw.append(buf, static_cast<std::size_t>(n));
    }
    auto line_end = out.raw.find("\r\n");
    if (out.raw.starts_with("HTTP/1.1 ") && line_end != std::string::npos) {
      out.status = out.raw.substr(9, line_end - 9);
    }
    auto head_end = out.raw.find("\r\n\r\n");
    if (head_end != std::string::npos) out.body = out.raw.substr(head_end + 4);
  }
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  ::close(fd);
  return out;
}

std::string request_text(const std::string& method, const std::string& target,
                         const std::string& host, const std::string& body) {
  std::string r = method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
  if (!body.empty() || method == "POST")
    r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  r += "\r\n" + body;
  return r;
}

}  // namespace lumra::phones::testing_tls
