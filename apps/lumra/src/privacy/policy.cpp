#include "privacy/policy.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "lumra/base/atomic_file.hpp"

namespace fs = std::filesystem;

namespace lumra::privacy {
namespace {

using base::Json;

// Far beyond any real policy: a larger file is unreadable, and so restricts.
constexpr std::size_t kLargestFile = 1u << 20;

std::optional<std::uint32_t> smaller_bound(std::optional<std::uint32_t> a,
                                           std::optional<std::uint32_t> b) {
  // 0 sets no bound.
  const std::uint32_t x = a.value_or(0);
  const std::uint32_t y = b.value_or(0);
  if (x == 0 && y == 0) return std::nullopt;
  if (x == 0 || y == 0) return std::max(x, y);
  return std::min(x, y);
}

}  // namespace

std::optional<Policy> parse_policy(std::string_view text) {
  // The reader would skip a byte-order mark; the format refuses it.
  if (text.empty() || text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  auto parsed = base::parse_json_strict(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  Policy p;
  struct Switch {
    const char* key;
    bool Policy::*field;
  };
  static constexpr Switch kSwitches[] = {
      {"disable_cloud", &Policy::disable_cloud},
      {"disable_updates", &Policy::disable_updates},
      {"disable_lan_names", &Policy::disable_lan_names},
      {"disable_screen_nearby", &Policy::disable_screen_nearby},
      {"offline", &Policy::offline},
  };
  for (const auto& s : kSwitches) {
    auto it = parsed->find(s.key);
    if (it == parsed->end()) continue;
    if (!it->is_boolean()) return std::nullopt;
    p.*s.field = it->get<bool>();
  }
  if (auto it = parsed->find("notes_keep_days"); it != parsed->end() && !it->is_null()) {
    if (!it->is_number_integer()) return std::nullopt;
    if (it->is_number_unsigned()) {
      auto v = it->get<std::uint64_t>();
      if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
      p.notes_keep_days = static_cast<std::uint32_t>(v);
    } else {
      auto v = it->get<std::int64_t>();
      if (v < 0 || v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
      p.notes_keep_days = static_cast<std::uint32_t>(v);
    }
  }
  return p;
}

Policy Policy::read(const fs::path& path) {
  if (path.empty()) return unrestricted();
  auto text = base::read_regular_file(path, kLargestFile);
  if (!text) return restricted();
  if (!*text) return unrestricted();
  auto p = parse_policy(**text);
  return p ? *p : restricted();
}

Policy Policy::current_from(const fs::path& machine_wide) {
  Policy p = read(machine_wide);
  const char* named = std::getenv("LUMRA_POLICY");
  if (!named) return p;
  Policy n = read(fs::path(named));
  p.disable_cloud |= n.disable_cloud;
  p.disable_updates |= n.disable_updates;
  p.disable_lan_names |= n.disable_lan_names;
  p.disable_screen_nearby |= n.disable_screen_nearby;
  p.offline |= n.offline;
  p.notes_keep_days = smaller_bound(p.notes_keep_days, n.notes_keep_days);
  return p;
}

Policy Policy::current() { return current_from(fs::path(kPolicyPath)); }

std::vector<std::string> Policy::locked_keys() const {
  std::vector<std::string> keys;
  if (no_cloud()) {
    for (const char* k : {"translation", "boost_recognition", "cloud_api_key", "cloud_refine",
                          "whisper_cloud", "whisper_cloud_voices"})
      keys.emplace_back(k);
  }
  if (no_lan_names()) keys.emplace_back("phones_trusted_name");
  if (offline) keys.emplace_back("usage_counts");
  return keys;
}

bool Policy::apply(settings::Settings& s) const {
  bool changed = false;
  auto force = [&](auto& field, auto value) {
    if (field != value) {
      field = value;
      changed = true;
    }
  };
  if (no_cloud()) {
    force(s.translation, std::string("device"));
    force(s.boost_recognition, false);
    force(s.whisper_cloud, false);
  }
  if (no_lan_names()) force(s.phones_trusted_name, false);
  if (offline) force(s.usage_counts, false);
  return changed;
}

void Policy::strip_cloud(engine::core::EngineConfig& config) {
  config.cloud.reset();
  config.cloud_recognition.reset();
}

Json Policy::for_pages() const {
  Json o = Json::object();
  o["disable_cloud"] = no_cloud();
  o["disable_updates"] = no_updates();
  o["disable_screen_nearby"] = no_screen_nearby();
  o["disable_lan_names"] = no_lan_names();
  o["offline"] = offline;
  if (notes_keep_days && *notes_keep_days > 0)
    o["notes_keep_days"] = *notes_keep_days;
  else
    o["notes_keep_days"] = nullptr;
  o["locked"] = locked_keys();
  o["path"] = std::string(kPolicyPath);
  return o;
}

Json Policy::without_locked(const Json& patch) const {
  if (!patch.is_object()) return patch;
  Json out = patch;
  for (const auto& k : locked_keys()) out.erase(k);
  return out;
}

}  // namespace lumra::privacy
