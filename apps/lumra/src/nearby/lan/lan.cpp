#include "nearby/lan/lan.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <qrencode.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "lumra_nearby_lan_embedded.hpp"
#include "privacy/entropy.hpp"

namespace lumra::nearby::lan {
namespace {

constexpr std::array<std::uint8_t, 12> kMappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

constexpr std::string_view kFonts[] = {
    "NunitoVariable.woff2",
    "OpenDyslexic-Bold.woff2",
    "PretendardVariable.woff2",
    "OpenDyslexic-Regular.woff2",
    "AtkinsonHyperlegible-Bold.woff2",
    "AtkinsonHyperlegible-Regular.woff2",
};

Ipv4 from_in_addr(const in_addr& a) {
  Ipv4 ip;
  std::memcpy(ip.octets.data(), &a.s_addr, 4);
  return ip;
}

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::optional<Ipv4> Ipv4::parse(std::string_view text) {
  // inet_pton takes exactly four decimal parts with no leading zeros beyond one digit.
  if (text.empty() || text.size() > 15) return std::nullopt;
  std::string copy(text);
  in_addr a{};
  if (::inet_pton(AF_INET, copy.c_str(), &a) != 1) return std::nullopt;
  return from_in_addr(a);
}

std::string Ipv4::text() const {
  return std::to_string(octets[0]) + '.' + std::to_string(octets[1]) + '.' +
         std::to_string(octets[2]) + '.' + std::to_string(octets[3]);
}

bool is_private(const Ipv4& ip) {
  const auto& o = ip.octets;
  return o[0] == 10 || (o[0] == 172 && o[1] >= 16 && o[1] <= 31) || (o[0] == 192 && o[1] == 168);
}

IpAddress IpAddress::v4(const Ipv4& ip) {
  IpAddress a;
  std::copy(kMappedPrefix.begin(), kMappedPrefix.end(), a.bytes.begin());
  std::copy(ip.octets.begin(), ip.octets.end(), a.bytes.begin() + 12);
  return a;
}

std::optional<IpAddress> IpAddress::from(const sockaddr* address) {
  if (!address) return std::nullopt;
  if (address->sa_family == AF_INET) {
    sockaddr_in in{};
    std::memcpy(&in, address, sizeof in);
    return v4(from_in_addr(in.sin_addr));
  }
  if (address->sa_family == AF_INET6) {
    sockaddr_in6 in6{};
    std::memcpy(&in6, address, sizeof in6);
    IpAddress a;
    std::memcpy(a.bytes.data(), &in6.sin6_addr, 16);
    return a;
  }
  return std::nullopt;
}

std::optional<Ipv4> IpAddress::as_v4() const {
  if (!std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), bytes.begin())) return std::nullopt;
  Ipv4 ip;
  std::copy(bytes.begin() + 12, bytes.end(), ip.octets.begin());
  return ip;
}

std::string IpAddress::text() const {
  if (auto ip = as_v4()) return ip->text();
  char buf[INET6_ADDRSTRLEN] = {};
  in6_addr a{};
  std::memcpy(&a, bytes.data(), 16);
  ::inet_ntop(AF_INET6, &a, buf, sizeof buf);
  return buf;
}

std::vector<LanAddress> lan_addresses_of(std::span<const InterfaceEntry> entries) {
  std::vector<LanAddress> out;
  for (const auto& e : entries) {
    if (!e.ip || !e.running || e.ip->octets[0] == 127 || !is_private(*e.ip)) continue;
    if (std::ranges::any_of(out, [&](const LanAddress& l) { return l.ip == *e.ip; })) continue;
    out.push_back({e.name, *e.ip});
  }
  return out;
}

std::vector<LanAddress> lan_addresses() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owned(list, &::freeifaddrs);
  std::vector<InterfaceEntry> entries;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    InterfaceEntry e{i->ifa_name ? i->ifa_name : "", (i->ifa_flags & IFF_RUNNING) != 0, {}};
    if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET) {
      sockaddr_in in{};
      std::memcpy(&in, i->ifa_addr, sizeof in);
      e.ip = from_in_addr(in.sin_addr);
    }
    entries.push_back(std::move(e));
  }
  return lan_addresses_of(entries);
}

std::optional<Ipv4> route_address() {
  FdCloser s{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
  if (s.fd < 0) return std::nullopt;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  if (::bind(s.fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) return std::nullopt;
  // A documentation address and the discard port: connecting a UDP socket only picks
  // the route; nothing is sent.
  sockaddr_in far{};
  far.sin_family = AF_INET;
  far.sin_port = htons(9);
  ::inet_pton(AF_INET, "192.0.2.1", &far.sin_addr);
  if (::connect(s.fd, reinterpret_cast<const sockaddr*>(&far), sizeof far) != 0) {
    return std::nullopt;
  }
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (::getsockname(s.fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) return std::nullopt;
  if (local.sin_family != AF_INET || local.sin_addr.s_addr == 0) return std::nullopt;
  return from_in_addr(local.sin_addr);
}

std::optional<Ipv4> choose(const std::optional<Ipv4>& preferred, const std::optional<Ipv4>& routed,
                           std::span<const LanAddress> lan) {
  std::vector<Ipv4> usable;
  for (const auto& l : lan) {
    if (is_private(l.ip)) usable.push_back(l.ip);
  }
  if (preferred && std::ranges::find(usable, *preferred) != usable.end()) return preferred;
  if (routed && is_private(*routed)) return routed;
  if (usable.empty()) return std::nullopt;
  return usable.front();
}

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

std::expected<std::string, std::string> new_secret() {
  LUMRA_TRY(id, privacy::random_hex_id(), privacy::text_of);
  return *id;
}

std::optional<std::string> qr_svg(std::string_view text) {
  QRcode* raw =
      ::QRcode_encodeData(static_cast<int>(text.size()),
                          reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_M);
  if (!raw) return std::nullopt;
  std::unique_ptr<QRcode, decltype(&::QRcode_free)> code(raw, &::QRcode_free);
  const int n = code->width;
  const std::string size = std::to_string(n + 8);
  std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + size + ' ' + size +
                    "\" shape-rendering=\"crispEdges\"><rect width=\"" + size + "\" height=\"" +
                    size + "\" fill=\"#fff\"/><path d=\"";
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      if (code->data[y * n + x] & 1) {
        out += 'M' + std::to_string(x + 4) + ',' + std::to_string(y + 4) + "h1v1h-1z";
      }
    }
  }
  out += "\" fill=\"#000\"/></svg>";
  return out;
}

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::optional<std::string_view> font_bytes(std::string_view name) {
  if (std::ranges::find(kFonts, name) == std::end(kFonts)) return std::nullopt;
  std::string_view bytes = embedded_file(name);
  if (bytes.empty()) return std::nullopt;
  return bytes;
}

}  // namespace lumra::nearby::lan
