#include "lumra/testing/ports.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <stdexcept>

namespace lumra::testing {
namespace {

// Binds 127.0.0.1:port (0: any) and answers the port bound, or 0.
int try_bind(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("cannot open a socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  socklen_t len = sizeof addr;
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  ::close(fd);
  return ok ? ntohs(addr.sin_port) : 0;
}

}  // namespace

EphemeralPorts ephemeral_ports() {
  EphemeralPorts r{32768, 60999};
  std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0, high = 0;
  if (in >> low >> high && low > 0 && low <= high && high < 65536) r = {low, high};
  return r;
}

// Not from the range the system hands out ports of its own: there, any connection made
// meanwhile (and a busy test run makes many) could take the port before its user binds it.
int free_port() {
  const EphemeralPorts e = ephemeral_ports();
  std::uniform_int_distribution<int> pick(kLowestPort, 65535);
  std::random_device seed;
  std::minstd_rand gen(seed());
  for (int tries = 0; tries < 1000; ++tries) {
    const int port = pick(gen);
    if (port >= e.low && port <= e.high) continue;
    if (try_bind(port) == port) return port;
  }
  if (int port = try_bind(0)) return port;
  throw std::runtime_error("cannot find a free port on 127.0.0.1");
}

}  // namespace lumra::testing
