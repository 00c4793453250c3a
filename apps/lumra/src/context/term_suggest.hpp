#pragma once

// New lines offered for the user's own glossary: the people and terms of the meeting's
// calendar event, the terms of its pasted material, and terms found in at least two of the
// twenty newest saved meetings. Worked out each time it is asked for; the terms of the
// saved meetings are kept while the notes folder's listing stays the same.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "context/edit.hpp"
#include "context/material.hpp"
#include "lumra/base/json.hpp"
#include "lumra/base/poisonable.hpp"

namespace lumra::context::suggest {

// A larger notes file is not read.
inline constexpr std::uint64_t kLargestNotes = 16'777'216;
inline constexpr std::size_t kNewestMeetings = 20;
inline constexpr std::size_t kMostSuggestions = 24;
inline constexpr std::size_t kMostFromMeetings = 12;
inline constexpr std::size_t kLongestTerm = 60;

struct Suggestion {
  std::string term;
  std::uint64_t meetings = 0;  // 0 unless from saved meetings
  Source source = Source::Material;
  bool operator==(const Suggestion&) const = default;
};

struct Listed {
  std::string id;  // the file name without ".json"
  std::uint64_t start = 0;
  std::uint64_t size = 0;
  std::optional<std::filesystem::file_time_type> modified;
  bool operator==(const Listed&) const = default;
};

struct Recurring {
  std::string spelling;
  std::uint64_t count = 0;
  bool operator==(const Recurring&) const = default;
};

// The twenty newest saved-notes files of the folder, newest first.
std::vector<Listed> newest_meetings(const std::filesystem::path& folder);
// Appends every string inside the value, arrays in order and objects in key order.
void collect_text(const base::Json& value, std::vector<std::string>& out);
// The terms found in at least two of the listed meetings, most meetings first.
std::vector<Recurring> recurring(const std::filesystem::path& folder,
                                 std::span<const Listed> listing);

// The recurring terms of the last listing worked out, reused while it stays the same.
class RecurringCache {
 public:
  std::vector<Recurring> terms(const std::filesystem::path& folder,
                               const std::vector<Listed>& listing);

 private:
  struct Kept {
    std::filesystem::path folder;
    std::vector<Listed> listing;
    std::vector<Recurring> terms;
  };
  base::Poisonable<std::optional<Kept>> kept_;
};
// The one cache of the process.
RecurringCache& recurring_cache();

// The lower-cased terms and written alternatives of the glossary (not its "~" forms).
std::set<std::string> known(std::string_view glossary);
// Whether the text holds "|", ",", ";", "~", "(", ")", a line feed or a carriage return.
bool has_separator(std::string_view s);
// The glossary with the trimmed term on a line of its own; none when the term is empty,
// longer than 60 characters, holds a separator or is known already.
std::optional<std::string> glossary_with(std::string_view glossary, std::string_view term);

// The sources' terms, then up to twelve recurring ones, at most 24 in all, none known.
std::vector<Suggestion> suggestions(std::span<const std::pair<std::string, Source>> sources,
                                    std::set<std::string> known_terms,
                                    std::span<const Recurring> recurring);
// [{term, from, meetings}, ...]
base::Json view(std::span<const Suggestion> list);

// The current suggestions: reads the notes folder, so it belongs on a worker thread.
base::Json current(const std::filesystem::path& notes_folder, std::string_view glossary,
                   material::Material& material, RecurringCache& cache = recurring_cache());

// Adds the term to the user's glossary; answers the glossary as stored afterwards, or
// "invalid" (an empty term, or one with a separator that was not added), or the edit's
// error text.
[[nodiscard]] std::expected<std::string, std::string> add(std::string_view term,
                                                          const GlossaryEdit& edit);

}  // namespace lumra::context::suggest
