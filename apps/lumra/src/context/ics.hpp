#pragma once

// A small, lenient reader of the calendar file exported for one meeting: it unfolds lines,
// splits properties into name, parameters and value, follows BEGIN/END nesting and reads
// only a few properties of the first fitting VEVENT. Lines it cannot use are skipped; it
// never fails on the text itself.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumra::context::ics {

// A larger file is not read at all.
inline constexpr std::size_t kLargestFile = 2'097'152;
inline constexpr std::size_t kMostNames = 200;
inline constexpr std::size_t kMostCompanies = 20;
inline constexpr std::size_t kMostAgendaChars = 20'000;

struct Start {
  std::string date;                 // "YYYY-MM-DD", the day not checked
  std::optional<std::string> time;  // "HH:MM"; none for an all-day start
  bool utc = false;
  bool operator==(const Start&) const = default;
};

struct Event {
  std::string title;
  std::vector<std::string> attendees;  // organizer first
  std::vector<std::string> companies;  // from the mail domains, organizer's first
  std::string agenda;
  std::optional<Start> start;
  bool operator==(const Event&) const = default;
};

// The first complete event without a recurrence id, else the first complete event.
std::optional<Event> parse(std::string_view text);

// "\n" and "\N" become a line feed, any other escaped character stands for itself.
std::string unescape(std::string_view value);
// The words joined with single spaces.
std::string one_line(std::string_view text);
// A DESCRIPTION value as the agenda: joining details and addresses left out.
std::string agenda_of(std::string_view value);
// A DTSTART value; `all_day` when the property says VALUE=DATE.
std::optional<Start> start_of(std::string_view value, bool all_day);
// The company behind a "mailto:" address; none for mail providers and test domains.
std::optional<std::string> company_of(std::string_view value);
// A display name from a CN parameter: bracketed parts dropped, "Kim, Minsu" turned around.
std::optional<std::string> name_of(std::string_view cn);

enum class OpenError { NotIcs, Unreadable, TooBig, NoEvent };
// "not_ics", "unreadable", "too_big", "no_event".
std::string_view code(OpenError e);

// The event of a calendar file the user chose.
[[nodiscard]] std::expected<Event, OpenError> read(const std::filesystem::path& path);

}  // namespace lumra::context::ics
