#pragma once

// The glossary a team shares through the online service: the last one fetched is kept in
// "team-glossary.json" and given to every session beside the user's own glossary. A
// background worker checks at least once an hour; failures keep what was cached.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "lumra/base/clock.hpp"
#include "lumra/base/json.hpp"
#include "lumra/base/poisonable.hpp"
#include "privacy/service_client.hpp"

namespace lumra::context::team {

struct Team {
  std::string version;  // opaque, only compared
  std::string glossary;
  bool operator==(const Team&) const = default;
};

// The service's answer; no glossary when the version asked about is still current.
struct TeamGlossary {
  std::string version;
  std::optional<std::string> glossary;
};

// Asks "/v2/glossary" with the account's fields and the cached version (null for none).
[[nodiscard]] std::expected<TeamGlossary, privacy::ServiceClientError> fetch(
    const privacy::ServiceClient& client, const base::Json& account,
    const std::optional<std::string>& version);

// "team-glossary.json" in the configuration folder.
std::filesystem::path cache_file();

class Service {
 public:
  // A team member's record is read from the cache file; for anyone else the file goes.
  Service(std::filesystem::path cache_file, bool member);

  // The cached team glossary; none without a record (or once the lock is broken).
  std::optional<std::string> team_glossary();
  std::optional<std::string> version();
  // Makes the record the cached one, writing the file (replaced whole) or deleting it;
  // an equal record touches nothing.
  void set_team(std::optional<Team> record);
  // One check with the service: `account` none means the user belongs to no team.
  void sync_team(const privacy::ServiceClient* client, const std::optional<base::Json>& account);

 private:
  std::filesystem::path file_;
  base::Poisonable<std::optional<Team>> team_;
};

// Runs `check` at once and then every `period` until destroyed, and `changed` after a check
// in which a record appeared, went away or changed its version.
class Worker {
 public:
  Worker(Service& service, std::function<void()> check, std::function<void()> changed,
         std::chrono::seconds period = std::chrono::hours(1),
         const base::Clock& clock = base::real_clock());

 private:
  std::jthread thread_;
};

}  // namespace lumra::context::team
