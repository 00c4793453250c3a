#pragma once

// What the application knows about the meeting at hand beyond the user's glossary: the
// entries found in pasted material, the calendar event of the meeting and the terms the
// user corrected while it runs. It lives in memory only; a correction the user keeps
// becomes a line of the user's glossary.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "context/edit.hpp"
#include "context/ics.hpp"
#include "lumra/base/json.hpp"
#include "lumra/base/poisonable.hpp"
#include "lumra/translate/terms/pack.hpp"

namespace lumra::context {

using translate::terms::Entry;

// Where a suggested glossary term comes from.
enum class Source { Person, Event, Material, Meetings };
// "person", "event", "material", "meetings".
std::string_view json_name(Source s);

namespace material {

struct Event {
  std::string title;
  std::vector<std::string> attendees;  // organizer first
  std::vector<std::string> terms;      // companies, then the title's and agenda's terms
  std::vector<Entry> entries;
  std::optional<ics::Start> start;
  bool operator==(const Event&) const = default;
};

struct Hints {
  std::vector<Entry> entries;      // from the last material text
  std::vector<Entry> corrections;  // this meeting's, newest first
  std::optional<Event> event;
  std::set<std::string> dismissed;  // lower-cased suggestions the user dismissed
};

// The entries of `a` then of `b`, only the first of each term (compared lower-cased).
std::vector<Entry> merged(std::span<const Entry> a, std::span<const Entry> b);
// The material's record of a calendar event.
Event event_of(const ics::Event& event);
// {terms, corrected, event} as the settings page draws them.
base::Json view(const Hints& hints);
// A heard text or a term as a correction keeps it: separators and white space made single
// spaces; none when empty, of more than five words or more than 60 characters.
std::optional<std::string> correction_part(std::string_view text);
// The glossary with the line "term | | ~heard" added; none when an entry of that term
// already has that sound-alike form.
std::optional<std::string> kept_glossary(std::string_view glossary, std::string_view term,
                                         std::string_view heard);

struct SuggestionSources {
  std::vector<std::pair<std::string, Source>> terms;
  std::set<std::string> dismissed;
};

class Material {
 public:
  // `changed` runs after every change, with the material's lock let go; it hands all() to
  // a running session.
  explicit Material(std::function<void()> changed = {});

  base::Json set(std::string_view text);
  base::Json clear();
  base::Json terms();
  // "invalid" for a refused or self-equal correction; with `keep`, the edit's error text
  // (the correction stays in the material then).
  [[nodiscard]] std::expected<base::Json, std::string> correct(std::string_view heard,
                                                               std::string_view term, bool keep,
                                                               const GlossaryEdit& edit);
  // Reads the calendar file; a failure leaves the material as it was.
  [[nodiscard]] std::expected<base::Json, ics::OpenError> open_event(
      const std::filesystem::path& path);
  base::Json clear_event();
  // The meeting ended: its corrections go.
  void meeting_ended();

  // The entries to give a session: corrections, then the event's, then the material's.
  std::vector<Entry> all();
  SuggestionSources suggestion_sources();
  void dismiss_suggestion(std::string_view term);

 private:
  // Runs `f` on the hints under the lock (nothing when it is broken), then answers the view
  // and hands the material on.
  template <class F>
  base::Json change(F&& f);

  base::Poisonable<Hints> hints_;
  std::function<void()> changed_;
};

}  // namespace material
}  // namespace lumra::context
