#pragma once

// The packs a running session may turn on by itself when their terms are heard (the
// automatic packs), and the ids of those it did turn on (the session packs).

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lumra/base/poisonable.hpp"
#include "lumra/translate/terms/pack.hpp"
#include "settings/record.hpp"

namespace lumra::context {

// The ids in the order they were added, each once. A broken lock leaves it unusable:
// nothing is added or cleared and nothing is held.
class SessionPacks {
 public:
  void add(std::string_view id);
  void clear();
  bool contains(std::string_view id);

 private:
  base::Poisonable<std::vector<std::string>> ids_;
};

// The packs that parsed, in listing order, of the session's speech language, not chosen,
// and of a field of work (in viewing also sports); none when the switch is off.
std::vector<translate::terms::Pack> auto_packs(bool on,
                                               const std::optional<std::filesystem::path>& folder,
                                               std::span<const std::string> chosen, bool viewing,
                                               std::string_view language);
// The same for a settings record: its switch, chosen packs, profile and pair's source.
std::vector<translate::terms::Pack> auto_packs_now(
    const settings::Settings& s, const std::optional<std::filesystem::path>& folder);

}  // namespace lumra::context
