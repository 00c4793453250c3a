#include "context/term_suggest.hpp"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "lumra/base/atomic_file.hpp"
#include "lumra/base/text.hpp"
#include "lumra/translate/terms/extract.hpp"

namespace lumra::context::suggest {
namespace {

namespace fs = std::filesystem;
namespace text = base::text;

constexpr std::string_view kPrefix = "lumra-notes-";
constexpr std::string_view kSuffix = ".json";

bool worth_suggesting(std::string_view term) {
  if (text::char_count(term) < 2) return false;
  std::size_t pos = 0;
  return text::is_alphabetic(text::next_char(term, pos));
}

std::optional<std::uint64_t> start_number(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// A saved meeting as the notes store keeps it: the marker member is required.
std::optional<base::Json> read_meeting(const fs::path& folder, std::string_view id) {
  const std::string_view digits = id.substr(std::min(id.size(), kPrefix.size()));
  if (!id.starts_with(kPrefix) || digits.empty() || digits.size() > 20 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  auto bytes = base::read_regular(folder / (std::string(id) + std::string(kSuffix)), kLargestNotes);
  if (!bytes || !text::is_valid_utf8(*bytes)) return std::nullopt;
  auto doc = base::parse_json(*bytes);
  if (!doc || !doc->is_object()) return std::nullopt;
  const auto marker = doc->find("lumra_notes");
  // A non-negative integer reads as an unsigned number.
  if (marker == doc->end() || !marker->is_number_unsigned()) return std::nullopt;
  return std::move(*doc);
}

// The distinct terms of one meeting, keyed by their lower-case form, first spelling kept.
std::map<std::string, std::string> meeting_terms(const base::Json& doc) {
  std::vector<std::string> texts;
  for (const char* member : {"notes", "marks", "transcript"}) {
    if (const auto it = doc.find(member); it != doc.end()) collect_text(*it, texts);
  }
  std::map<std::string, std::string> out;
  for (const std::string& t : texts) {
    for (const Entry& e : translate::terms::extract(t)) {
      if (e.everyday || !worth_suggesting(e.source)) continue;
      out.emplace(text::lower(e.source), e.source);
    }
  }
  return out;
}

}  // namespace

std::vector<Listed> newest_meetings(const fs::path& folder) {
  std::vector<Listed> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!text::is_valid_utf8(name) || name.size() <= kSuffix.size() || !name.ends_with(kSuffix))
      continue;
    const std::string id = name.substr(0, name.size() - kSuffix.size());
    if (!id.starts_with(kPrefix)) continue;
    const auto start = start_number(std::string_view(id).substr(kPrefix.size()));
    if (!start) continue;
    std::error_code size_ec;
    const auto size = fs::file_size(it->path(), size_ec);
    if (size_ec || size > kLargestNotes) continue;
    std::error_code time_ec;
    const auto modified = fs::last_write_time(it->path(), time_ec);
    out.push_back(Listed{id, *start, size, time_ec ? std::nullopt : std::optional(modified)});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Listed& a, const Listed& b) { return a.start > b.start; });
  if (out.size() > kNewestMeetings) out.resize(kNewestMeetings);
  return out;
}

void collect_text(const base::Json& value, std::vector<std::string>& out) {
  if (value.is_string()) {
    out.push_back(value.get<std::string>());
  } else if (value.is_array() || value.is_object()) {
    for (const auto& item : value) collect_text(item, out);
  }
}

std::vector<Recurring> recurring(const fs::path& folder, std::span<const Listed> listing) {
  std::vector<Recurring> counted;
  std::unordered_map<std::string, std::size_t> at;
  for (const Listed& l : listing) {
    const auto doc = read_meeting(folder, l.id);
    if (!doc) continue;
    for (auto& [lower, spelling] : meeting_terms(*doc)) {
      const auto [it, fresh] = at.emplace(lower, counted.size());
      if (fresh) {
        counted.push_back(Recurring{spelling, 1});
      } else {
        ++counted[it->second].count;
      }
    }
  }
  std::erase_if(counted, [](const Recurring& r) { return r.count < 2; });
  std::stable_sort(counted.begin(), counted.end(),
                   [](const Recurring& a, const Recurring& b) { return a.count > b.count; });
  return counted;
}

std::vector<Recurring> RecurringCache::terms(const fs::path& folder,
                                             const std::vector<Listed>& listing) {
  {
    auto held = kept_.lock();
    if (!held) return recurring(folder, listing);
    if (**held && (**held)->folder == folder && (**held)->listing == listing)
      return (**held)->terms;
  }
  auto terms = recurring(folder, listing);
  if (auto held = kept_.lock()) **held = Kept{folder, listing, terms};
  return terms;
}

RecurringCache& recurring_cache() {
  static RecurringCache cache;
  return cache;
}

std::set<std::string> known(std::string_view glossary) {
  std::set<std::string> out;
  for (const Entry& e : translate::terms::user_entries(glossary)) {
    out.insert(text::lower(e.source));
    for (const auto& v : e.variants) out.insert(text::lower(v));
  }
  return out;
}

bool has_separator(std::string_view s) {
  return s.find_first_of("|,;~()\n\r") != std::string_view::npos;
}

std::optional<std::string> glossary_with(std::string_view glossary, std::string_view term) {
  const std::string_view t = text::trim(term);
  if (t.empty() || text::char_count(t) > kLongestTerm || has_separator(t) ||
      known(glossary).contains(text::lower(t)))
    return std::nullopt;
  return with_line(glossary, t);
}

std::vector<Suggestion> suggestions(std::span<const std::pair<std::string, Source>> sources,
                                    std::set<std::string> known_terms,
                                    std::span<const Recurring> recurring) {
  std::vector<Suggestion> out;
  for (const auto& [term, source] : sources) {
    if (!worth_suggesting(term)) continue;
    if (known_terms.insert(text::lower(term)).second) out.push_back(Suggestion{term, 0, source});
  }
  std::size_t from_meetings = 0;
  for (const Recurring& r : recurring) {
    if (from_meetings == kMostFromMeetings) break;
    if (!known_terms.insert(text::lower(r.spelling)).second) continue;
    out.push_back(Suggestion{r.spelling, r.count, Source::Meetings});
    ++from_meetings;
  }
  if (out.size() > kMostSuggestions) out.resize(kMostSuggestions);
  return out;
}

base::Json view(std::span<const Suggestion> list) {
  base::Json out = base::Json::array();
  for (const Suggestion& s : list) {
    out.push_back(base::Json{
        {"term", s.term}, {"from", std::string(json_name(s.source))}, {"meetings", s.meetings}});
  }
  return out;
}

base::Json current(const fs::path& notes_folder, std::string_view glossary,
                   material::Material& material, RecurringCache& cache) {
  auto sources = material.suggestion_sources();
  const auto terms = cache.terms(notes_folder, newest_meetings(notes_folder));
  std::set<std::string> known_terms = known(glossary);
  known_terms.merge(sources.dismissed);
  return view(suggestions(sources.terms, std::move(known_terms), terms));
}

std::expected<std::string, std::string> add(std::string_view term, const GlossaryEdit& edit) {
  bool added = false;
  auto stored = edit([&](const std::string& glossary) {
    auto next = glossary_with(glossary, term);
    added = next.has_value();
    return next;
  });
  if (!stored) return stored;
  if (!added && (text::trim(term).empty() || has_separator(term)))
    return std::unexpected("invalid");
  return stored;
}

}  // namespace lumra::context::suggest
