#pragma once

// What both local servers (nearby sharing and phone sharing) need of the local network:
// the computer's private IPv4 addresses, the address it routes outward, the one rule that
// picks the address to serve on, link secrets, the link's QR code, HTML escaping and the
// pages' web fonts. Free functions without state; none of them sends anything.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct sockaddr;

namespace lumra::nearby::lan {

struct Ipv4 {
  std::array<std::uint8_t, 4> octets{};

  // Dotted-quad form only ("10.0.0.2"); nothing for anything else.
  static std::optional<Ipv4> parse(std::string_view text);
  std::string text() const;
  bool operator==(const Ipv4&) const = default;
};

// 10/8, 172.16/12 and 192.168/16; nothing else counts.
bool is_private(const Ipv4& ip);

// An IPv4 or IPv6 peer, IPv4 held in its mapped form (::ffff:a.b.c.d).
struct IpAddress {
  std::array<std::uint8_t, 16> bytes{};

  static IpAddress v4(const Ipv4& ip);
  // Nothing for a family other than IPv4 and IPv6.
  static std::optional<IpAddress> from(const sockaddr* address);
  std::optional<Ipv4> as_v4() const;
  std::string text() const;
  auto operator<=>(const IpAddress&) const = default;
};

struct LanAddress {
  std::string interface;
  Ipv4 ip;
  bool operator==(const LanAddress&) const = default;
};

// One entry of the system's interface list, as `lan_addresses` judges it.
struct InterfaceEntry {
  std::string name;
  bool running = false;
  std::optional<Ipv4> ip;  // none: not an IPv4 entry
};

// The private IPv4 addresses of running interfaces, in the system's order, each once.
std::vector<LanAddress> lan_addresses();
// The same rule over a given list.
std::vector<LanAddress> lan_addresses_of(std::span<const InterfaceEntry> entries);

// The local address of the system's outward route; nothing without one.
std::optional<Ipv4> route_address();

// The address to serve on; nothing when no private address is there.
std::optional<Ipv4> choose(const std::optional<Ipv4>& preferred, const std::optional<Ipv4>& routed,
                           std::span<const LanAddress> lan);

// 32 lowercase hexadecimal digits from the system's entropy, or the failure's text.
[[nodiscard]] std::expected<std::string, std::string> new_secret();
// Byte-for-byte equality whose time does not depend on where the texts differ.
[[nodiscard]] bool same_secret(std::string_view a, std::string_view b);

// One line of SVG that draws `text` as a QR code; nothing when it does not fit in one.
std::optional<std::string> qr_svg(std::string_view text);

// & < > " ' as entities; nothing else changes.
std::string escape(std::string_view text);

// The bytes of one of the pages' six font files, by its exact name.
std::optional<std::string_view> font_bytes(std::string_view name);

}  // namespace lumra::nearby::lan
