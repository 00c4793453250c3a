#pragma once

// The marked moments of the running meeting: one star per caption line, with a short
// label. No lock of its own: the notes record that holds it serialises every call.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lumra/base/json.hpp"

namespace lumra::meeting {

using Json = base::Json;
// The meeting's finished lines by id, as the notes record keeps them. A line never
// changes once kept (a correction replaces it), so copies of the record share them.
using Line = std::shared_ptr<const Json>;
using Lines = std::map<std::uint64_t, Line>;
inline Line make_line(Json line) { return std::make_shared<const Json>(std::move(line)); }

inline constexpr std::size_t kMostLabelChars = 60;
inline constexpr std::size_t kMostMarks = 500;

struct Mark {
  std::string label;
  std::uint64_t at = 0;  // wall clock, ms since 1970
  bool operator==(const Mark&) const = default;
};

class Marks {
 public:
  bool has(std::uint64_t line) const { return marks_.contains(line); }
  std::size_t size() const { return marks_.size(); }
  bool empty() const { return marks_.empty(); }
  // Adds an unlabelled mark unless the line has one or the meeting holds the most.
  bool add(std::uint64_t line, std::uint64_t at);
  bool remove(std::uint64_t line) { return marks_.erase(line) > 0; }
  // Whether the label changed; white space runs folded, at most 60 characters.
  bool label(std::uint64_t line, std::string_view text);
  // Whether the line was marked; its mark moves to `target` unless that one has its own.
  bool discarded(std::uint64_t line, std::optional<std::uint64_t> target);
  void clear() { marks_.clear(); }

  // Every mark, ascending by line, with "waiting" while its line has not arrived.
  Json to_json(const Lines& lines) const;
  // The marks whose lines arrived, without "waiting".
  Json saved(const Lines& lines) const;

 private:
  std::map<std::uint64_t, Mark> marks_;
};

// The label as it is kept.
std::string normal_label(std::string_view text);

}  // namespace lumra::meeting
