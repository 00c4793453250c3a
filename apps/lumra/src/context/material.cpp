#include "context/material.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "lumra/base/text.hpp"
#include "lumra/translate/terms/extract.hpp"

namespace lumra::context {

namespace text = base::text;

std::string_view json_name(Source s) {
  switch (s) {
    case Source::Person:
      return "person";
    case Source::Event:
      return "event";
    case Source::Material:
      return "material";
    case Source::Meetings:
      return "meetings";
  }
  return "material";
}

namespace material {
namespace {

bool ascii_iequals(std::string_view a, std::string_view b) {
  auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return low(x) == low(y); });
}

bool starts_alphabetic(std::string_view s) {
  std::size_t pos = 0;
  return !s.empty() && text::is_alphabetic(text::next_char(s, pos));
}

base::Json start_view(const std::optional<ics::Start>& s) {
  if (!s) return nullptr;
  return base::Json{{"date", s->date},
                    {"time", s->time ? base::Json(*s->time) : base::Json(nullptr)},
                    {"utc", s->utc}};
}

}  // namespace

std::vector<Entry> merged(std::span<const Entry> a, std::span<const Entry> b) {
  std::vector<Entry> out;
  std::unordered_set<std::string> seen;
  for (const auto* list : {&a, &b}) {
    for (const Entry& e : *list) {
      if (seen.insert(text::lower(e.source)).second) out.push_back(e);
    }
  }
  return out;
}

Event event_of(const ics::Event& event) {
  std::vector<Entry> people = translate::terms::attendee_entries(event.attendees);
  for (const auto& company : event.companies) people.push_back(Entry::term(company, ""));
  const std::vector<Entry> found = translate::terms::extract(event.title + "\n\n" + event.agenda);

  std::unordered_set<std::string> names;
  for (const Entry& e : people) names.insert(text::lower(e.source));
  std::vector<std::string> terms;
  for (const Entry& e : found) {
    if (!names.contains(text::lower(e.source))) terms.push_back(e.source);
  }
  std::stable_partition(terms.begin(), terms.end(), starts_alphabetic);
  std::vector<std::string> companies;
  for (const auto& company : event.companies) {
    const bool listed = std::any_of(terms.begin(), terms.end(), [&](const std::string& t) {
      return ascii_iequals(t, company);
    });
    if (!listed) companies.push_back(company);
  }
  terms.insert(terms.begin(), companies.begin(), companies.end());

  return Event{event.title, event.attendees, std::move(terms), merged(people, found), event.start};
}

base::Json view(const Hints& hints) {
  base::Json terms = base::Json::array();
  for (const Entry& e : hints.entries) terms.push_back(e.source);
  base::Json corrected = base::Json::array();
  for (const Entry& e : hints.corrections) {
    corrected.push_back(base::Json{{"term", e.source}, {"heard", e.misheard}});
  }
  base::Json event = nullptr;
  if (hints.event) {
    event = base::Json{{"title", hints.event->title},
                       {"start", start_view(hints.event->start)},
                       {"attendees", hints.event->attendees},
                       {"terms", hints.event->terms}};
  }
  return base::Json{{"terms", std::move(terms)},
                    {"corrected", std::move(corrected)},
                    {"event", std::move(event)}};
}

std::optional<std::string> correction_part(std::string_view raw) {
  std::string spaced;
  std::size_t pos = 0;
  while (pos < raw.size()) {
    const std::size_t at = pos;
    const char32_t c = text::next_char(raw, pos);
    const bool separator = c == U'|' || c == U',' || c == U';' || c == U'~' || c == U'(' ||
                           c == U')' || text::is_white_space(c);
    if (separator) {
      spaced += ' ';
    } else {
      spaced.append(raw.substr(at, pos - at));
    }
  }
  const auto words = text::split_whitespace(spaced);
  std::string part;
  for (std::string_view w : words) {
    if (!part.empty()) part += ' ';
    part += w;
  }
  if (part.empty() || words.size() > 5 || text::char_count(part) > 60) return std::nullopt;
  return part;
}

std::optional<std::string> kept_glossary(std::string_view glossary, std::string_view term,
                                         std::string_view heard) {
  for (const Entry& e : translate::terms::user_entries(glossary)) {
    if (e.source != term) continue;
    const bool has = std::any_of(e.misheard.begin(), e.misheard.end(),
                                 [&](const std::string& m) { return ascii_iequals(m, heard); });
    if (has) return std::nullopt;
  }
  return with_line(glossary, fmt::format("{} | | ~{}", term, heard));
}

Material::Material(std::function<void()> changed) : changed_(std::move(changed)) {}

template <class F>
base::Json Material::change(F&& f) {
  base::Json answer;
  if (auto held = hints_.lock()) {
    f(**held);
    answer = view(**held);
  } else {
    answer = view(Hints{});
  }
  if (changed_) changed_();
  return answer;
}

base::Json Material::set(std::string_view text) {
  auto entries = translate::terms::extract(text);
  return change([&](Hints& h) { h.entries = std::move(entries); });
}

base::Json Material::clear() {
  return change([](Hints& h) { h.entries.clear(); });
}

base::Json Material::terms() {
  auto held = hints_.lock();
  return held ? view(**held) : view(Hints{});
}

std::expected<base::Json, std::string> Material::correct(std::string_view heard,
                                                         std::string_view term, bool keep,
                                                         const GlossaryEdit& edit) {
  const auto heard_part = correction_part(heard);
  const auto term_part = correction_part(term);
  if (!heard_part || !term_part || text::lower(*heard_part) == text::lower(*term_part))
    return std::unexpected("invalid");
  base::Json answer = change([&](Hints& h) {
    auto& list = h.corrections;
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const Entry& e) { return e.source == *term_part; });
    Entry e = it == list.end() ? Entry::term(*term_part, "") : std::move(*it);
    if (it != list.end()) list.erase(it);
    const bool known = std::any_of(e.misheard.begin(), e.misheard.end(), [&](const std::string& m) {
      return ascii_iequals(m, *heard_part);
    });
    if (!known) e.misheard.push_back(*heard_part);
    list.insert(list.begin(), std::move(e));
  });
  if (keep) {
    auto kept = edit([&](const std::string& glossary) {
      return kept_glossary(glossary, *term_part, *heard_part);
    });
    if (!kept) return std::unexpected(std::move(kept.error()));
  }
  return answer;
}

std::expected<base::Json, ics::OpenError> Material::open_event(const std::filesystem::path& path) {
  auto event = ics::read(path);
  if (!event) return std::unexpected(event.error());
  Event record = event_of(*event);
  return change([&](Hints& h) { h.event = std::move(record); });
}

base::Json Material::clear_event() {
  return change([](Hints& h) { h.event.reset(); });
}

void Material::meeting_ended() {
  change([](Hints& h) { h.corrections.clear(); });
}

std::vector<Entry> Material::all() {
  auto held = hints_.lock();
  if (!held) return {};
  const Hints& h = **held;
  const std::vector<Entry> none;
  const std::vector<Entry>& event = h.event ? h.event->entries : none;
  return merged(h.corrections, merged(event, h.entries));
}

SuggestionSources Material::suggestion_sources() {
  auto held = hints_.lock();
  if (!held) return {};
  const Hints& h = **held;
  SuggestionSources out;
  if (h.event) {
    for (const auto& name : h.event->attendees) out.terms.emplace_back(name, Source::Person);
    for (const auto& term : h.event->terms) out.terms.emplace_back(term, Source::Event);
  }
  for (const Entry& e : h.entries) {
    if (!e.everyday) out.terms.emplace_back(e.source, Source::Material);
  }
  out.dismissed = h.dismissed;
  return out;
}

void Material::dismiss_suggestion(std::string_view term) {
  std::string key = text::lower(text::trim(term));
  if (auto held = hints_.lock()) (*held)->dismissed.insert(std::move(key));
}

}  // namespace material
}  // namespace lumra::context
