#include "privacy/improve.hpp"

#include <algorithm>

#include "lumra/base/text.hpp"
#include "lumra/base/version.hpp"
#include "privacy/entropy.hpp"
#include "privacy/personal.hpp"
#include "privacy/policy.hpp"

namespace lumra::privacy::improve {
namespace {

namespace text = base::text;
using base::Json;
using base::OrderedJson;

constexpr std::size_t kMostBytes = 2000;

bool ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool letter_like(char32_t c) { return ascii_letter(c) || (c >= 0xAA && text::is_alphabetic(c)); }
bool word_char(char32_t c) {
  return ascii_letter(c) || ascii_digit(c) || (c >= 0xAA && text::is_alphabetic(c)) ||
         (c >= 0xB2 && text::is_numeric(c));
}

bool blank(std::string_view s) { return text::trim(s).empty(); }

std::string clean(std::string_view s) {
  std::u32string chars = text::to_u32(s);
  for (auto& c : chars)
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) c = U' ';
  return std::string(text::trim(text::to_utf8(chars)));
}

enum Label : std::uint8_t { kNone = 0, kEmail, kNumber, kName };

std::string_view label_text(Label l) {
  switch (l) {
    case kEmail:
      return "[email]";
    case kNumber:
      return "[number]";
    case kName:
      return "[name]";
    case kNone:
      break;
  }
  return "";
}

bool any_set(const std::vector<Label>& r, std::size_t from, std::size_t to) {
  return std::any_of(r.begin() + static_cast<std::ptrdiff_t>(from),
                     r.begin() + static_cast<std::ptrdiff_t>(to), [](Label l) { return l != kNone; });
}

void set_span(std::vector<Label>& r, std::size_t from, std::size_t to, Label l) {
  std::fill(r.begin() + static_cast<std::ptrdiff_t>(from), r.begin() + static_cast<std::ptrdiff_t>(to), l);
}

void mask_terms(const std::u32string& chars, const std::vector<std::string>& terms,
                std::vector<Label>& r) {
  std::u32string folded = chars;
  for (auto& c : folded) c = fold(c);
  std::vector<std::u32string> list;
  for (const auto& t : terms) {
    std::u32string f = text::to_u32(text::trim(t));
    for (auto& c : f) c = fold(c);
    if (!f.empty()) list.push_back(std::move(f));
  }
  std::stable_sort(list.begin(), list.end(),
                   [](const auto& a, const auto& b) { return a.size() > b.size(); });
  std::vector<bool> claimed(chars.size(), false);
  const std::size_t n = chars.size();
  for (const auto& term : list) {
    const bool latin = std::any_of(term.begin(), term.end(), ascii_letter);
    std::size_t i = 0;
    while (i + term.size() <= n) {
      const std::size_t end = i + term.size();
      bool ok = std::equal(term.begin(), term.end(), folded.begin() + static_cast<std::ptrdiff_t>(i)) &&
                std::none_of(claimed.begin() + static_cast<std::ptrdiff_t>(i),
                             claimed.begin() + static_cast<std::ptrdiff_t>(end), [](bool b) { return b; });
      if (ok && latin) {
        ok = !(i > 0 && word_char(chars[i - 1])) && !(end < n && word_char(chars[end]));
      }
      if (!ok) {
        ++i;
        continue;
      }
      std::fill(claimed.begin() + static_cast<std::ptrdiff_t>(i),
                claimed.begin() + static_cast<std::ptrdiff_t>(end), true);
      if (!any_set(r, i, end)) set_span(r, i, end, kName);
      i = end;
    }
  }
}

void mask_numbers(const std::u32string& chars, std::vector<Label>& r) {
  const std::size_t n = chars.size();
  std::size_t i = 0;
  while (i < n) {
    if (!ascii_digit(chars[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < n) {
      if (ascii_digit(chars[j])) {
        ++j;
      } else if ((chars[j] == ',' || chars[j] == '-' || chars[j] == '.' || chars[j] == '/' ||
                  chars[j] == ':') &&
                 j + 1 < n && ascii_digit(chars[j + 1])) {
        j += 2;
      } else {
        break;
      }
    }
    if (!any_set(r, i, j)) set_span(r, i, j, kNumber);
    i = j;
  }
}

void mask_names(const std::u32string& chars, std::vector<Label>& r) {
  const std::size_t n = chars.size();
  bool opening = true;  // a sentence starts here
  std::vector<std::pair<std::size_t, std::size_t>> names;
  bool name_open = false;       // the last name may still grow
  bool only_spaces = false;     // nothing but U+0020 since that name
  std::u32string_view last_word;
  std::size_t last_word_end = static_cast<std::size_t>(-1);
  std::size_t i = 0;
  while (i < n) {
    const char32_t c = chars[i];
    if (letter_like(c)) {
      std::size_t j = i + 1;
      while (j < n) {
        if (word_char(chars[j])) {
          ++j;
        } else if (chars[j] == '\'' && j + 1 < n && letter_like(chars[j + 1])) {
          ++j;
        } else {
          break;
        }
      }
      std::u32string_view word(chars.data() + i, j - i);
      bool name = false;
      if (!opening) {
        if (c >= 'A' && c <= 'Z') {
          name = word != U"I" && !word.starts_with(U"I'");
        } else if (c >= 0xC0 && c <= 0x24F && text::is_uppercase(c)) {
          name = true;
        }
      }
      if (name && is_title(word)) name = false;
      if (name) {
        if (name_open && only_spaces) {
          names.back().second = j;
        } else {
          names.emplace_back(i, j);
        }
        name_open = true;
        only_spaces = true;
      } else {
        name_open = false;
      }
      opening = false;
      last_word = word;
      last_word_end = j;
      i = j;
      continue;
    }
    if (c != U' ') only_spaces = false;
    if (c == '\n' || c == '!' || c == '?' || c == U'\u3002' || c == U'\uFF01' || c == U'\uFF1F') {
      opening = true;
    } else if (c == '.') {
      if (!(last_word_end == i && is_title(last_word))) opening = true;
    } else if (text::is_white_space(c) || c == '"' || c == '\'' || c == U'\u2018' ||
               c == U'\u201C' || c == '(' || c == '-') {
      // leaves the flag as it is
    } else {
      opening = false;
    }
    ++i;
  }
  for (const auto& [from, to] : names)
    if (!any_set(r, from, to)) set_span(r, from, to, kName);
}

}  // namespace

// --- records ----------------------------------------------------------------------------

OrderedJson Contribution::to_json() const {
  OrderedJson j = OrderedJson::object();
  j["source"] = source;
  j["translation"] = translation;
  if (correction) j["correction"] = *correction;
  j["pair"] = pair;
  j["app_version"] = app_version;
  j["model_id"] = model_id;
  return j;
}

std::expected<Contribution, std::string> Contribution::from_json(const Json& j) {
  if (!j.is_object()) return std::unexpected("a line is not an object");
  Contribution c;
  auto text_of = [&](const char* key, std::string& out) -> bool {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  for (auto [key, field] : {std::pair{"source", &c.source}, {"translation", &c.translation},
                            {"pair", &c.pair}, {"app_version", &c.app_version},
                            {"model_id", &c.model_id}}) {
    if (!text_of(key, *field)) return std::unexpected(std::string("missing field `") + key + "`");
  }
  if (auto it = j.find("correction"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) return std::unexpected("invalid type for `correction`");
    c.correction = it->get<std::string>();
  }
  return c;
}

OrderedJson Batch::to_json() const {
  OrderedJson j = OrderedJson::object();
  j["contributor"] = contributor;
  OrderedJson list = OrderedJson::array();
  for (const auto& l : lines) list.push_back(l.to_json());
  j["lines"] = std::move(list);
  return j;
}

// --- candidates -------------------------------------------------------------------------

std::size_t Candidates::add(bool improve_on, Candidate c) {
  std::lock_guard lk(mu_);
  if (!improve_on) {
    list_.clear();
    return 0;
  }
  if (blank(c.source) || blank(c.translation)) return list_.size();
  for (auto& k : list_) {
    if (k.candidate.source == c.source && k.candidate.translation == c.translation) {
      if (c.correction) k.candidate.correction = std::move(c.correction);
      return list_.size();
    }
  }
  if (list_.size() >= kMostCandidates) list_.pop_front();
  list_.push_back({next_key_++, std::move(c)});
  return list_.size();
}

std::vector<Candidate> Candidates::all() const {
  std::lock_guard lk(mu_);
  std::vector<Candidate> out;
  for (const auto& k : list_) out.push_back(k.candidate);
  return out;
}

void Candidates::clear() {
  std::lock_guard lk(mu_);
  list_.clear();
}

std::size_t Candidates::count() const {
  std::lock_guard lk(mu_);
  return list_.size();
}

std::vector<Candidates::Kept> Candidates::snapshot() const {
  std::lock_guard lk(mu_);
  return {list_.begin(), list_.end()};
}

void Candidates::remove(const std::vector<std::uint64_t>& keys) {
  std::lock_guard lk(mu_);
  std::erase_if(list_, [&](const Kept& k) {
    return std::find(keys.begin(), keys.end(), k.key) != keys.end();
  });
}

void Candidates::remember(Masking m) {
  std::lock_guard lk(mu_);
  last_ = std::move(m);
}

Masking Candidates::last_masking() const {
  std::lock_guard lk(mu_);
  return last_;
}

// --- masking ----------------------------------------------------------------------------

std::expected<std::string, Error> contributor_id() { return random_hex_id(); }

std::vector<std::string> terms(std::string_view glossary, const std::vector<std::string>& speakers) {
  std::vector<std::string> out;
  auto take = [&](std::string_view part) {
    std::string_view t = text::trim(part);
    if (text::char_count(t) < 2) return;
    if (std::find(out.begin(), out.end(), t) == out.end()) out.emplace_back(t);
  };
  std::size_t start = 0;
  while (start <= glossary.size()) {
    std::size_t nl = glossary.find('\n', start);
    std::string_view line = glossary.substr(start, nl == std::string_view::npos ? nl : nl - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Pieces at "=", "→", ":", tab and ","; then at "->".
    std::vector<std::string_view> pieces;
    std::size_t p = 0;
    for (std::size_t i = 0; i <= line.size();) {
      std::size_t width = 0;
      if (i == line.size()) {
        width = 0;
      } else if (line[i] == '=' || line[i] == ':' || line[i] == '\t' || line[i] == ',') {
        width = 1;
      } else if (line.substr(i).starts_with("\u2192")) {
        width = 3;
      } else {
        ++i;
        continue;
      }
      pieces.push_back(line.substr(p, i - p));
      if (i == line.size()) break;
      i += width;
      p = i;
    }
    for (auto piece : pieces) {
      std::size_t q = 0;
      for (;;) {
        std::size_t arrow = piece.find("->", q);
        take(piece.substr(q, arrow == std::string_view::npos ? arrow : arrow - q));
        if (arrow == std::string_view::npos) break;
        q = arrow + 2;
      }
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  for (const auto& s : speakers) take(s);
  return out;
}

char32_t fold(char32_t c) {
  std::u32string lower = text::lower_char(c);
  return lower.empty() ? c : lower[0];
}

bool is_title(std::u32string_view word) {
  for (std::u32string_view t : {U"Mr", U"Ms", U"Mrs", U"Dr", U"Sr", U"Jr", U"St", U"Prof"})
    if (word == t) return true;
  return false;
}

std::string mask_text(std::string_view s, const Masking& m) {
  if (!m.on) return std::string(s);
  std::u32string chars = text::to_u32(s);
  std::vector<Label> r(chars.size(), kNone);
  for (const auto& f : personal::find(chars))
    set_span(r, f.start, f.end, f.kind == personal::FoundKind::Email ? kEmail : kNumber);
  mask_terms(chars, m.terms, r);
  mask_numbers(chars, r);
  mask_names(chars, r);
  std::string out;
  for (std::size_t i = 0; i < chars.size();) {
    if (r[i] == kNone) {
      text::append_utf8(out, chars[i++]);
      continue;
    }
    Label l = r[i];
    out += label_text(l);
    while (i < chars.size() && r[i] == l) ++i;
  }
  return out;
}

std::vector<Contribution> preview(const std::vector<Candidate>& candidates, const Masking& m,
                                  std::string_view app_version) {
  std::vector<Contribution> out;
  for (const auto& c : candidates) {
    if (blank(c.source) || blank(c.translation)) continue;
    Contribution k;
    k.source = mask_text(c.source, m);
    k.translation = mask_text(c.translation, m);
    if (c.correction && !blank(*c.correction)) k.correction = mask_text(*c.correction, m);
    k.pair = c.source_language + "-" + c.target_language;
    k.app_version = std::string(app_version);
    k.model_id = c.model_id;
    out.push_back(std::move(k));
  }
  return out;
}

std::vector<Contribution> sendable(const std::vector<Contribution>& lines) {
  std::vector<Contribution> out;
  for (const auto& l : lines) {
    Contribution k = l;
    k.source = clean(l.source);
    k.translation = clean(l.translation);
    if (l.correction) {
      k.correction = clean(*l.correction);
      if (k.correction->empty()) k.correction.reset();
    }
    auto fits = [](const std::string& t) { return !t.empty() && t.size() <= kMostBytes; };
    if (!fits(k.source) || !fits(k.translation)) continue;
    if (k.correction && k.correction->size() > kMostBytes) continue;
    out.push_back(std::move(k));
  }
  return out;
}

std::vector<Batch> batches(const std::vector<Contribution>& lines, std::string_view contributor) {
  std::vector<Batch> out;
  for (std::size_t i = 0; i < lines.size(); i += kBatchSize) {
    Batch b;
    b.contributor = std::string(contributor);
    auto end = std::min(lines.size(), i + kBatchSize);
    b.lines.assign(lines.begin() + static_cast<std::ptrdiff_t>(i),
                   lines.begin() + static_cast<std::ptrdiff_t>(end));
    out.push_back(std::move(b));
  }
  return out;
}

// --- commands ---------------------------------------------------------------------------

std::size_t improve_mark(Candidates& candidates, const settings::Settings& s,
                         std::optional<bool> shared_model, Mark mark, const service::Emit& emit) {
  Candidate c{std::move(mark.source),     std::move(mark.translation),
              std::move(mark.source_language), std::move(mark.target_language),
              shared_model.value_or(false) ? "lumra" : "base", std::move(mark.correction)};
  std::size_t n = candidates.add(s.improve, std::move(c));
  if (emit) emit("improve", Json(n));
  return n;
}

std::vector<Contribution> improve_preview(Candidates& candidates, const settings::Settings& s,
                                          bool masking, const std::vector<std::string>& speakers) {
  if (!s.improve) return {};
  Masking m{terms(s.glossary, speakers), masking};
  candidates.remember(m);
  return preview(candidates.all(), m, base::kVersion);
}

namespace {

// The candidates of the snapshot that the sent lines came from: a line matches a
// candidate shown with the last preview's masking, or as it is.
std::vector<std::uint64_t> sent_keys(const std::vector<Candidates::Kept>& snapshot,
                                     const std::vector<Contribution>& sent, const Masking& m) {
  std::vector<std::uint64_t> keys;
  std::vector<bool> taken(snapshot.size(), false);
  const Masking off{{}, false};
  for (const auto& line : sent) {
    for (std::size_t i = 0; i < snapshot.size(); ++i) {
      if (taken[i]) continue;
      const Candidate& c = snapshot[i].candidate;
      if (c.source_language + "-" + c.target_language != line.pair) continue;
      bool same = false;
      for (const Masking* mk : {&m, &off}) {
        same = same || (clean(mask_text(c.source, *mk)) == line.source &&
                        clean(mask_text(c.translation, *mk)) == line.translation);
      }
      if (!same) continue;
      taken[i] = true;
      keys.push_back(snapshot[i].key);
      break;
    }
  }
  return keys;
}

std::vector<std::uint64_t> all_keys(const std::vector<Candidates::Kept>& snapshot) {
  std::vector<std::uint64_t> keys;
  for (const auto& k : snapshot) keys.push_back(k.key);
  return keys;
}

}  // namespace

std::expected<std::uint64_t, std::string> improve_send(Candidates& candidates,
                                                       const settings::Settings& s,
                                                       const std::vector<Contribution>& lines,
                                                       const service::Emit& emit) {
  if (!s.improve || s.improve_contributor.empty()) return std::unexpected("off");
  auto kept = sendable(lines);
  if (kept.empty()) return std::unexpected("empty");
  auto base_url = service::reachable_server(Policy::current());
  if (!base_url) return std::unexpected("no-server");
  const auto snapshot = candidates.snapshot();
  const Masking masking = candidates.last_masking();
  std::uint64_t stored = 0;
  std::size_t sent_lines = 0;
  std::optional<std::string> failure;
  for (const auto& b : batches(kept, s.improve_contributor)) {
    auto r = service::send_improvement(*base_url, b.to_json());
    if (!r) {
      failure = r.error();
      break;
    }
    stored += *r;
    sent_lines += b.lines.size();
  }
  if (sent_lines == 0) return std::unexpected(*failure);
  // Lines marked while sending, and those of batches that never left, stay.
  if (!failure) {
    candidates.remove(all_keys(snapshot));
  } else {
    std::vector<Contribution> sent(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(sent_lines));
    candidates.remove(sent_keys(snapshot, sent, masking));
  }
  if (emit) emit("improve", Json(candidates.count()));
  if (failure) return std::unexpected("partial");
  return stored;
}

std::expected<std::uint64_t, std::string> improve_delete(const settings::Settings& s) {
  if (s.improve_contributor.empty()) return std::unexpected("none");
  auto base_url = service::reachable_server(Policy::current());
  if (!base_url) return std::unexpected("no-server");
  return service::delete_improvement(*base_url, s.improve_contributor);
}

}  // namespace lumra::privacy::improve
