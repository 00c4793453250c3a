#include "context/ics.hpp"

#include <algorithm>
#include <array>

#include "lumra/base/atomic_file.hpp"
#include "lumra/base/text.hpp"

namespace lumra::context::ics {
namespace {

namespace text = base::text;

using Params = std::vector<std::pair<std::string, std::string>>;

struct Property {
  std::string name;
  Params params;
  std::string_view value;
};

constexpr std::array<std::string_view, 33> kProviders = {
    "gmail",   "googlemail", "outlook", "hotmail", "live",     "msn",     "yahoo",
    "ymail",   "icloud",     "me",      "mac",     "aol",      "proton",  "protonmail",
    "pm",      "gmx",        "yandex",  "mail",    "fastmail", "hey",     "zoho",
    "qq",      "163",        "126",     "comcast", "att",      "verizon", "naver",
    "hanmail", "daum",       "nate",    "kakao",   "web"};
constexpr std::array<std::string_view, 4> kTestLabels = {"test", "localhost", "example", "invalid"};
constexpr std::array<std::string_view, 10> kSecondLevels = {"co", "com", "ac",  "or",  "ne",
                                                            "go", "net", "org", "gov", "edu"};

using text::ascii_lower;

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// Trims the given ASCII characters and Unicode white space from both ends.
std::string_view trim_also(std::string_view s, std::string_view chars) {
  for (bool changed = true; changed;) {
    changed = false;
    const std::string_view t = text::trim(s);
    if (t.size() != s.size()) changed = true;
    s = t;
    while (!s.empty() && chars.find(s.front()) != std::string_view::npos) {
      s.remove_prefix(1);
      changed = true;
    }
    while (!s.empty() && chars.find(s.back()) != std::string_view::npos) {
      s.remove_suffix(1);
      changed = true;
    }
  }
  return s;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t from = 0;
  while (true) {
    const auto at = s.find(sep, from);
    out.push_back(s.substr(from, at == std::string_view::npos ? at : at - from));
    if (at == std::string_view::npos) return out;
    from = at + 1;
  }
}

// Splits at `sep` outside double quotes; each quote toggles being inside.
std::vector<std::string_view> split_unquoted(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  bool quoted = false;
  std::size_t from = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '"') {
      quoted = !quoted;
    } else if (s[i] == sep && !quoted) {
      out.push_back(s.substr(from, i - from));
      from = i + 1;
    }
  }
  out.push_back(s.substr(from));
  return out;
}

std::optional<Property> property(std::string_view line) {
  bool quoted = false;
  std::size_t colon = std::string_view::npos;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') {
      quoted = !quoted;
    } else if (line[i] == ':' && !quoted) {
      colon = i;
      break;
    }
  }
  if (colon == std::string_view::npos) return std::nullopt;
  Property p;
  p.value = line.substr(colon + 1);
  const auto pieces = split_unquoted(line.substr(0, colon), ';');
  p.name = ascii_upper(text::trim(pieces[0]));
  if (p.name.empty()) return std::nullopt;
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    const auto eq = pieces[i].find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view value = text::trim(pieces[i].substr(eq + 1));
    while (!value.empty() && value.front() == '"') value.remove_prefix(1);
    while (!value.empty() && value.back() == '"') value.remove_suffix(1);
    p.params.emplace_back(ascii_upper(text::trim(pieces[i].substr(0, eq))), std::string(value));
  }
  return p;
}

const std::string* param(const Params& params, std::string_view name) {
  for (const auto& [k, v] : params) {
    if (k == name) return &v;
  }
  return nullptr;
}

// Logical lines: continuation lines (a leading space or tab) joined to the line before.
std::vector<std::string> unfolded(std::string_view s) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (true) {
    const auto nl = s.find('\n', pos);
    std::string_view line = s.substr(pos, nl == std::string_view::npos ? nl : nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!lines.empty() && !line.empty() && (line.front() == ' ' || line.front() == '\t')) {
      lines.back() += line.substr(1);
    } else {
      lines.emplace_back(line);
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return lines;
}

// Adds unless an equal text (ignoring ASCII case) is listed, while below the limit.
void add_unique(std::vector<std::string>& list, std::string item, std::size_t most, bool front) {
  if (list.size() >= most) return;
  if (std::any_of(list.begin(), list.end(), [&](const std::string& s) { return iequals(s, item); }))
    return;
  if (front) {
    list.insert(list.begin(), std::move(item));
  } else {
    list.push_back(std::move(item));
  }
}

struct Reading {
  Event event;
  bool recurrence = false;
  std::size_t depth = 0;
};

void person(Reading& r, const Property& p, bool organizer) {
  if (const std::string* type = param(p.params, "CUTYPE"); type && !iequals(*type, "INDIVIDUAL"))
    return;
  if (auto company = company_of(p.value)) {
    add_unique(r.event.companies, std::move(*company), kMostCompanies, organizer);
  }
  if (const std::string* cn = param(p.params, "CN")) {
    if (auto name = name_of(*cn))
      add_unique(r.event.attendees, std::move(*name), kMostNames, organizer);
  }
}

void read_property(Reading& r, const Property& p) {
  Event& e = r.event;
  if (p.name == "SUMMARY") {
    if (e.title.empty()) e.title = one_line(unescape(p.value));
  } else if (p.name == "DESCRIPTION") {
    if (e.agenda.empty()) e.agenda = agenda_of(p.value);
  } else if (p.name == "DTSTART") {
    const std::string* kind = param(p.params, "VALUE");
    e.start = start_of(p.value, kind && iequals(*kind, "DATE"));
  } else if (p.name == "ORGANIZER" || p.name == "ATTENDEE") {
    person(r, p, p.name == "ORGANIZER");
  } else if (p.name == "RECURRENCE-ID") {
    r.recurrence = true;
  }
}

}  // namespace

std::string unescape(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      out += value[i];
    } else if (i + 1 < value.size()) {
      const char next = value[++i];
      out += next == 'n' || next == 'N' ? '\n' : next;
    }
  }
  return out;
}

std::string one_line(std::string_view s) {
  std::string out;
  for (std::string_view word : text::split_whitespace(s)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

std::string agenda_of(std::string_view value) {
  const std::string all = unescape(value);
  std::vector<std::string> kept;
  std::size_t pos = 0;
  while (pos < all.size()) {
    const auto nl = all.find('\n', pos);
    std::string_view line =
        std::string_view(all).substr(pos, nl == std::string::npos ? nl : nl - pos);
    pos = nl == std::string::npos ? all.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = text::trim(line);
    const bool separator =
        text::char_count(line) >= 8 && line.find_first_not_of("_-=~:*.") == std::string_view::npos;
    if (separator) break;
    std::string words;
    for (std::string_view w : text::split_whitespace(line)) {
      const bool address = w.find("://") != std::string_view::npos ||
                           (w.size() > 3 && w.starts_with("www.")) ||
                           w.find('@') != std::string_view::npos || w.starts_with('<');
      if (address) continue;
      if (!words.empty()) words += ' ';
      words += w;
    }
    kept.push_back(std::move(words));
  }
  std::string joined;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) joined += '\n';
    joined += kept[i];
  }
  return std::string(text::cut_chars(text::trim(joined), kMostAgendaChars));
}

std::optional<Start> start_of(std::string_view value, bool all_day) {
  value = text::trim(value);
  if (value.size() < 8 || !std::all_of(value.begin(), value.begin() + 8, is_digit))
    return std::nullopt;
  Start s;
  s.date = std::string(value.substr(0, 4)) + "-" + std::string(value.substr(4, 2)) + "-" +
           std::string(value.substr(6, 2));
  if (value.size() == 8 || all_day) return s;
  if (value.size() < 13 || value[8] != 'T' ||
      !std::all_of(value.begin() + 9, value.begin() + 13, is_digit))
    return std::nullopt;
  s.time = std::string(value.substr(9, 2)) + ":" + std::string(value.substr(11, 2));
  s.utc = value.back() == 'Z' || value.back() == 'z';
  return s;
}

std::optional<std::string> company_of(std::string_view value) {
  constexpr std::string_view kScheme = "mailto:";
  if (value.size() < kScheme.size() || !iequals(value.substr(0, kScheme.size()), kScheme))
    return std::nullopt;
  const std::string_view rest = value.substr(kScheme.size());
  const auto at = rest.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view domain = text::trim(rest.substr(at + 1));
  while (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
  const std::string lower = text::lower(domain);
  const auto labels = split(lower, '.');
  if (labels.size() < 2) return std::nullopt;
  std::string_view chosen = labels[labels.size() - 2];
  if (labels.back().size() == 2 && labels.size() > 2 && one_of(kSecondLevels, chosen)) {
    chosen = labels[labels.size() - 3];
  }
  const bool fitting = std::all_of(chosen.begin(), chosen.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || is_digit(c) || c == '-';
  });
  const bool letter =
      std::any_of(chosen.begin(), chosen.end(), [](char c) { return c >= 'a' && c <= 'z'; });
  if (chosen.size() < 3 || !fitting || !letter || one_of(kProviders, chosen) ||
      one_of(kTestLabels, chosen))
    return std::nullopt;
  std::string name;
  for (std::string_view piece : split(chosen, '-')) {
    if (piece.empty()) continue;
    if (!name.empty()) name += ' ';
    name += static_cast<char>(piece[0] - ('a' <= piece[0] && piece[0] <= 'z' ? 32 : 0));
    name += piece.substr(1);
  }
  return name;
}

std::optional<std::string> name_of(std::string_view cn) {
  std::string outside;
  std::size_t depth = 0;
  for (char c : cn) {
    if (c == '(' || c == '[') {
      ++depth;
    } else if (c == ')' || c == ']') {
      if (depth > 0) --depth;
    } else if (depth == 0) {
      outside += c;
    }
  }
  const std::string flat = one_line(outside);
  const std::string_view name = trim_also(flat, "\"'");
  if (name.empty() || name.find('@') != std::string_view::npos) return std::nullopt;
  const auto comma = name.find(',');
  if (comma != std::string_view::npos && name.find(',', comma + 1) == std::string_view::npos) {
    const std::string_view family = text::trim(name.substr(0, comma));
    const std::string_view given = text::trim(name.substr(comma + 1));
    if (!family.empty() && !given.empty()) return std::string(given) + " " + std::string(family);
  }
  return std::string(name);
}

std::optional<Event> parse(std::string_view s) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  while (s.starts_with(kBom)) s.remove_prefix(kBom.size());
  std::vector<Reading> done;
  std::optional<Reading> now;
  for (const std::string& line : unfolded(s)) {
    const auto p = property(line);
    if (!p) continue;
    if (p->name == "BEGIN") {
      if (now) {
        ++now->depth;
      } else if (iequals(p->value, "VEVENT")) {
        now.emplace();
      }
    } else if (p->name == "END") {
      if (!now) continue;
      if (now->depth > 0) {
        --now->depth;
      } else if (iequals(p->value, "VEVENT")) {
        done.push_back(std::move(*now));
        now.reset();
      }
    } else if (now && now->depth == 0) {
      read_property(*now, *p);
    }
  }
  if (done.empty()) return std::nullopt;
  auto single =
      std::find_if(done.begin(), done.end(), [](const Reading& r) { return !r.recurrence; });
  return std::move(single == done.end() ? done.front() : *single).event;
}

std::string_view code(OpenError e) {
  switch (e) {
    case OpenError::NotIcs:
      return "not_ics";
    case OpenError::Unreadable:
      return "unreadable";
    case OpenError::TooBig:
      return "too_big";
    case OpenError::NoEvent:
      return "no_event";
  }
  return "unreadable";
}

std::expected<Event, OpenError> read(const std::filesystem::path& path) {
  const std::string ext = path.extension().string();
  if (ext.empty() || !text::is_valid_utf8(ext) || !iequals(ext, ".ics"))
    return std::unexpected(OpenError::NotIcs);
  auto bytes = base::read_regular(path, kLargestFile);
  if (!bytes) {
    return std::unexpected(bytes.error() == std::errc::file_too_large ? OpenError::TooBig
                                                                      : OpenError::Unreadable);
  }
  auto event = parse(text::make_valid_utf8(*bytes));
  if (!event) return std::unexpected(OpenError::NoEvent);
  return std::move(*event);
}

}  // namespace lumra::context::ics
