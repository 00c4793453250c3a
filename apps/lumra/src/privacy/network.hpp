#pragma once

// The privacy page's list of where the application talks to: the TCP sockets of the
// program's own processes (itself and everything it started, the web view's helpers
// among them), read with lsof, each with how far its peer is.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumra/base/json.hpp"
#include "privacy/error.hpp"
#include "privacy/policy.hpp"
#include "settings/record.hpp"

namespace lumra::privacy::network {

// An IPv4 or IPv6 address with its port; IPv4 is kept as an IPv6-mapped address.
struct Address {
  std::array<std::uint8_t, 16> bytes{};
  bool v4 = true;
  std::uint16_t port = 0;
  bool operator==(const Address&) const = default;
  std::string text() const;  // a.b.c.d:port or [v6]:port
};

struct Socket {
  Address local;
  std::optional<Address> remote;
  std::uint32_t pid = 0;
  bool operator==(const Socket&) const = default;
};

enum class Reach : std::uint8_t { Device = 0, LocalNetwork = 1, Internet = 2 };
std::string_view reach_name(Reach r);

struct Row {
  std::string process;
  std::string local;
  std::string remote;
  bool listening = false;
  Reach reach = Reach::Device;
  bool operator==(const Row&) const = default;
  base::Json to_json() const;
};

struct Process {
  std::uint32_t pid = 0;
  std::uint32_t parent = 0;
  std::string name;
  std::uint64_t started = 0;  // clock ticks since boot
};

// Every process of the system from /proc; nothing when it cannot be read.
std::optional<std::vector<Process>> snapshot(const std::filesystem::path& proc = "/proc");
// The own process and all its descendants with their names; the own id alone
// ("lumra") without a snapshot.
std::vector<std::pair<std::uint32_t, std::string>> ours(
    std::uint32_t own, const std::optional<std::vector<Process>>& processes);
std::vector<std::pair<std::uint32_t, std::string>> ours();

std::optional<Address> parse_lsof(std::string_view text);
std::vector<Socket> lsof_sockets(std::string_view output);
bool is_private(const Address& a);
bool is_loopback(const Address& a);
std::vector<Row> rows(const std::vector<Socket>& sockets,
                      const std::vector<std::pair<std::uint32_t, std::string>>& own);

// The system's lsof (Debian keeps it in /usr/bin).
std::filesystem::path lsof_program();
[[nodiscard]] std::expected<std::vector<Row>, Error> check(
    const std::filesystem::path& lsof = lsof_program());
[[nodiscard]] std::expected<std::vector<Row>, Error> check(
    const std::filesystem::path& lsof,
    const std::vector<std::pair<std::uint32_t, std::string>>& own);

// The routes by which the user's text or sound leaves the computer with these settings:
// what the privacy page lists and what participants are told.
struct Leaving {
  bool cloud_translation = false;  // the captions' text, to the cloud model
  bool cloud_recognition = false;  // the audio, to the speech recognition server
  bool cloud_voice = false;        // the captions' text, to the cloud voice
  bool any() const { return cloud_translation || cloud_recognition || cloud_voice; }
};
Leaving leaving(const settings::Settings& s, const Policy& policy);

// What the page is told of the features that may send data away.
struct Features {
  bool listening = false;  // the engine host runs a session
  bool updates = false;    // the update check runs at start
  bool nearby = false;     // nearby sharing runs
};
// The "privacy_check" answer.
base::Json privacy_check(const settings::Settings& s, const Policy& policy, const Features& f,
                         const std::expected<std::vector<Row>, Error>& connections);

}  // namespace lumra::privacy::network
