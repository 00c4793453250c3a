#pragma once

// The glossary layers of a translator and the choice of glossary lines for one
// prompt.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lumra/translate/terms/match.hpp"
#include "lumra/translate/terms/pack.hpp"

namespace lumra::translate::terms {

enum class Origin { User = 0, Team = 1, Packs = 2, Meeting = 3 };

struct Chosen {
  std::optional<std::string> heard;
  const Entry* entry = nullptr;  // identity tells two matches of one entry apart
  std::size_t end = 0;
  Origin origin = Origin::User;
};

struct Selection {
  std::vector<std::string> lines;
  std::vector<std::vector<std::string>> names;

  // The lines joined with ", ".
  std::string text() const;
};

class Terms {
 public:
  // Longest rendered glossary block, in units, and its most lines.
  static constexpr std::size_t kBudget = 300;
  static constexpr std::size_t kMaxLines = 40;

  Terms() = default;

  void set_user(std::string_view text);
  void set_team(std::string_view text);
  void set_packs(std::span<const Pack> packs);
  void set_material(std::vector<Entry> entries);
  void set_screen(std::vector<Entry> entries);
  void match_targets(bool on);
  bool targets() const { return targets_; }

  Selection select(std::string_view context, std::string_view line) const;

  const Compiled& user() const { return user_; }
  const Compiled& team() const { return team_; }
  const Compiled& packs() const { return packs_; }
  const Compiled& material() const { return material_; }
  const Compiled& screen() const { return screen_; }

 private:
  TargetFilter filter(TargetFilter when_on) const;

  Compiled user_;
  Compiled team_;
  Compiled packs_;
  Compiled material_;
  Compiled screen_;
  bool targets_ = false;
};

// The cost of one glossary line: one unit per non-ASCII character, one per four
// ASCII characters (rounded up), one for the line.
std::size_t line_cost(std::string_view line);

}  // namespace lumra::translate::terms
