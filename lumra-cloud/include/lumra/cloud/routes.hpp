#pragma once

// Which language pairs the token-granted cloud model translates: per pair the cloud,
// always the device, or the cloud only while the device cannot keep pace. Built-in
// routes serve until the maker's service has answered with its own table.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "lumra/base/poisonable.hpp"

namespace lumra::cloud::routes {

enum class Route { Cloud = 0, Device = 1, Pace = 2 };

// "cloud", "device" or "pace", trimmed, in any ASCII case.
std::optional<Route> parse_route(std::string_view text);

// The two codes of a key such as "en-ko": trimmed, exactly one "-" with text on both sides.
std::optional<std::pair<std::string, std::string>> languages(std::string_view pair);

struct Entry {
  std::string first;
  std::string second;
  Route route;
  bool operator==(const Entry&) const = default;
};

class Routes {
 public:
  Routes() = default;
  explicit Routes(std::vector<Entry> entries) : entries_(std::move(entries)) {}
  // Keys that do not split into two codes are left out.
  static Routes from_pairs(const std::vector<std::pair<std::string, Route>>& pairs);
  // The first entry naming both codes, in either order; the cloud when none does.
  Route route(std::string_view pair) const;
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

// Copies share the list, both flags and the fetch: the last copy to go stops the fetch
// and waits for its thread.
class RouteTable {
 public:
  explicit RouteTable(Routes routes);
  // The built-in routes now; the served table replaces them once it arrives from
  // "{base}/v2/cloud/routes". `ca_pem` replaces the system's trusted certificates.
  static RouteTable from_server(std::string_view base_url, std::string ca_pem = {});

  Route route(std::string_view pair) const;
  // Whether a request for the pair goes to the cloud now.
  bool sends(std::string_view pair) const;
  void set_device_keeps_up(bool keeps_up);
  // Once behind, pace routes go to the cloud for the rest of the table's life.
  void device_fell_behind();

 private:
  std::shared_ptr<base::Poisonable<Routes>> routes_;
  std::shared_ptr<std::atomic<bool>> keeps_up_;
  std::shared_ptr<std::atomic<bool>> fell_behind_;
  std::shared_ptr<std::jthread> fetch_;
};

// Where the maker's service lives unless the settings say otherwise.
inline constexpr std::string_view kServiceBase = "https://service.lumra.app";

// The built-in routes, in their order.
std::vector<std::pair<std::string, Route>> built_in();

// The served table, or nothing on any failure (the whole exchange within 5 s, or until
// `stop` is asked for).
std::optional<Routes> fetch(const std::string& url, const std::string& ca_pem = {},
                            std::stop_token stop = {});

}  // namespace lumra::cloud::routes
