#pragma once

// The administrator's policy: a machine-wide JSON file and, when LUMRA_POLICY is set, a
// second one, read anew at every call. A missing file restricts nothing; a file that
// cannot be read or is not a valid policy restricts everything.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumra/base/json.hpp"
#include "lumra/engine/core/config.hpp"
#include "settings/queries.hpp"
#include "settings/record.hpp"

namespace lumra::privacy {

// The machine-wide file.
inline constexpr std::string_view kPolicyPath = "/etc/lumra/policy.json";

struct Policy {
  bool disable_cloud = false;
  bool disable_updates = false;
  bool disable_lan_names = false;
  bool disable_screen_nearby = false;
  bool offline = false;
  std::optional<std::uint32_t> notes_keep_days;
  bool operator==(const Policy&) const = default;

  static Policy unrestricted() { return {}; }
  static Policy restricted() { return {true, true, true, true, true, std::nullopt}; }

  // Missing file (or empty path): unrestricted; unreadable or invalid: restricted.
  static Policy read(const std::filesystem::path& path);
  // The machine-wide file merged with LUMRA_POLICY's by OR and the smaller day count.
  static Policy current();
  // As current(), with another machine-wide path (tests).
  static Policy current_from(const std::filesystem::path& machine_wide);

  // The combined switches every consumer tests.
  bool no_cloud() const { return offline || disable_cloud; }
  bool no_updates() const { return offline || disable_updates; }
  bool no_lan_names() const { return offline || disable_lan_names; }
  bool no_screen_nearby() const { return offline || disable_screen_nearby; }
  // Whether requests to the online service are allowed at all.
  bool allows_service() const { return !offline; }

  // The settings keys a page may not change, in the fixed order.
  std::vector<std::string> locked_keys() const;
  // Forces the ruled-out settings in memory; true when one of them changed.
  bool apply(settings::Settings& s) const;
  // Strips the cloud from a run's configuration and, when given, its reading-aloud
  // configuration's remote voice.
  template <class RemoteVoicePtr>
  void restrict(engine::core::EngineConfig& config, RemoteVoicePtr* remote_voice) const {
    if (!no_cloud()) return;
    strip_cloud(config);
    if (remote_voice) *remote_voice = nullptr;
  }
  void restrict(engine::core::EngineConfig& config) const {
    if (no_cloud()) strip_cloud(config);
  }

  // The switches the settings' advice reads.
  settings::Policy for_settings() const { return {offline, disable_cloud}; }
  // The object the pages see under "policy".
  base::Json for_pages() const;
  // A partial settings change without the keys this policy locks.
  base::Json without_locked(const base::Json& patch) const;

 private:
  static void strip_cloud(engine::core::EngineConfig& config);
};

// Parses a policy file's text; nothing when it is not a valid policy.
std::optional<Policy> parse_policy(std::string_view text);

}  // namespace lumra::privacy
