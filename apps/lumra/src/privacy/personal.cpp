#include "privacy/personal.hpp"

#include <algorithm>

#include "lumra/base/text.hpp"

namespace lumra::privacy::personal {
namespace {

constexpr std::size_t kMaxDigits = 19;

bool ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char32_t c) { return c >= '0' && c <= '9'; }

// --- e-mail addresses -------------------------------------------------------------------

bool local_char(char32_t c) {
  return ascii_letter(c) || digit(c) || c == '%' || c == '+' || c == '-' || c == '.' || c == '_';
}
bool domain_char(char32_t c) { return ascii_letter(c) || digit(c) || c == '-' || c == '.'; }

bool valid_domain(std::u32string_view d) {
  std::size_t parts = 0;
  std::size_t begin = 0;
  for (;;) {
    std::size_t dot = d.find(U'.', begin);
    std::u32string_view part = d.substr(begin, dot == d.npos ? d.npos : dot - begin);
    if (part.empty()) return false;
    ++parts;
    if (dot == d.npos) {
      return parts >= 2 && part.size() >= 2 && std::all_of(part.begin(), part.end(), ascii_letter);
    }
    begin = dot + 1;
  }
}

void find_emails(std::u32string_view t, std::vector<Found>& out) {
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] != U'@') continue;
    std::size_t start = i;
    while (start > 0 && local_char(t[start - 1])) --start;
    while (start < i && t[start] == U'.') ++start;
    if (start == i) continue;
    std::size_t end = i + 1;
    while (end < t.size() && domain_char(t[end])) ++end;
    while (end > i + 1 && (t[end - 1] == U'-' || t[end - 1] == U'.')) --end;
    if (!valid_domain(t.substr(i + 1, end - i - 1))) continue;
    out.push_back({start, end, FoundKind::Email});
  }
}

// --- numbers ----------------------------------------------------------------------------

struct Group {
  std::u32string digits;
  std::u32string sep;  // before it; for the first group the prefix
  std::size_t start = 0;
  std::size_t end = 0;
};

bool luhn(std::u32string_view digits) {
  unsigned sum = 0;
  bool twice = false;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    unsigned d = static_cast<unsigned>(*it - U'0');
    if (twice) {
      d *= 2;
      if (d > 9) d -= 9;
    }
    sum += d;
    twice = !twice;
  }
  return sum % 10 == 0;
}

bool is_year_group(const Group& g) {
  return g.digits.size() == 4 &&
         (g.digits.starts_with(U"19") || g.digits.starts_with(U"20"));
}

bool ends_with(std::u32string_view s, std::u32string_view tail) { return s.ends_with(tail); }

std::optional<FoundKind> classify(const std::vector<Group>& g, std::size_t s, std::size_t e) {
  std::u32string all;
  std::vector<std::size_t> sizes;
  for (std::size_t i = s; i < e; ++i) {
    all += g[i].digits;
    sizes.push_back(g[i].digits.size());
  }
  const std::size_t d = all.size();
  const char32_t c = all[0];
  auto seps_all = [&](auto pred) {
    for (std::size_t i = s + 1; i < e; ++i)
      if (!pred(g[i].sep)) return false;
    return true;
  };
  if (s == 0 && g[0].sep == U"+") {
    if (d >= 8 && d <= 15) return FoundKind::Phone;
    return std::nullopt;
  }
  if (d >= 13 && d <= 19 && seps_all([](const std::u32string& x) { return x == U"-" || x == U" "; }) &&
      luhn(all)) {
    bool years = true;
    for (std::size_t i = s; i < e; ++i) years = years && is_year_group(g[i]);
    if (!years) return FoundKind::Card;
  }
  using Sizes = std::vector<std::size_t>;
  if ((sizes == Sizes{6, 7} || sizes == Sizes{3, 2, 4}) &&
      seps_all([](const std::u32string& x) { return x == U"-"; }))
    return FoundKind::IdNumber;
  const bool ends000 = ends_with(all, U"000");
  switch (sizes.size()) {
    case 1:
      if ((d == 10 && c != U'0' && c != U'1' && !ends000) ||
          ((d == 10 || d == 11) && all.starts_with(U"01")) || (d == 11 && c == U'1' && !ends000))
        return FoundKind::Phone;
      break;
    case 2:
      if (sizes == Sizes{3, 4} && g[s + 1].sep == U"-" &&
          !(ends_with(g[s].digits, U"0") && ends_with(g[s + 1].digits, U"00")))
        return FoundKind::Phone;
      break;
    case 3:
      if (sizes == Sizes{3, 3, 4}) return FoundKind::Phone;
      if (c == U'0' && (sizes == Sizes{2, 3, 4} || sizes == Sizes{2, 4, 4} || sizes == Sizes{3, 4, 4}))
        return FoundKind::Phone;
      break;
    case 4:
      if (c == U'1' && sizes == Sizes{1, 3, 3, 4}) return FoundKind::Phone;
      break;
    default:
      break;
  }
  return std::nullopt;
}

Found span_of(std::u32string_view t, const std::vector<Group>& g, std::size_t s, std::size_t e,
              FoundKind kind) {
  std::size_t start = g[s].start;
  const std::u32string& first_sep = g[s].sep;
  const bool opens_first = first_sep.ends_with(U'(');
  if ((s == 0 && first_sep == U"+") || opens_first) --start;
  std::size_t end = g[e - 1].end;
  std::size_t opening = opens_first ? 1 : 0;
  std::size_t closing = 0;
  for (std::size_t i = s + 1; i < e; ++i) {
    if (g[i].sep.find(U'(') != std::u32string::npos) ++opening;
    if (g[i].sep.find(U')') != std::u32string::npos) ++closing;
  }
  if (opening > closing && end < t.size() && t[end] == U')') ++end;
  return {start, end, kind};
}

bool money_sign(char32_t c) {
  return c == U'$' || c == U'\u00A3' || c == U'\u00A5' || c == U'\u20A9' || c == U'\u20AC';
}

// The separator at `q` and the position of the digit after it, when one counts.
std::optional<std::pair<std::u32string, std::size_t>> separator_at(std::u32string_view t,
                                                                    std::size_t q) {
  if (q >= t.size()) return std::nullopt;
  auto digit_at = [&](std::size_t p) { return p < t.size() && digit(t[p]); };
  char32_t c = t[q];
  if (c == U'-' || c == U'.' || c == U' ') {
    if (q + 1 < t.size() && t[q + 1] == U'(' && digit_at(q + 2))
      return std::pair{std::u32string{c, U'('}, q + 2};
    if (digit_at(q + 1)) return std::pair{std::u32string{c}, q + 1};
    return std::nullopt;
  }
  if (c == U')') {
    if (q + 1 < t.size() && (t[q + 1] == U'-' || t[q + 1] == U' ') && digit_at(q + 2))
      return std::pair{std::u32string{c, t[q + 1]}, q + 2};
    if (digit_at(q + 1)) return std::pair{std::u32string{c}, q + 1};
  }
  return std::nullopt;
}

void find_numbers(std::u32string_view t, std::vector<Found>& out) {
  const std::size_t n = t.size();
  std::size_t pos = 0;
  std::vector<Group> groups;
  while (pos < n) {
    const char32_t c = t[pos];
    const bool opens = (c == U'(' || c == U'+') && pos + 1 < n && digit(t[pos + 1]);
    if (!digit(c) && !opens) {
      ++pos;
      continue;
    }
    const std::size_t cand = pos;
    if (cand > 0 && (ascii_letter(t[cand - 1]) || digit(t[cand - 1]))) {
      std::size_t p = cand + 1;
      while (p < n && digit(t[p])) ++p;
      pos = p;
      continue;
    }
    groups.clear();
    std::size_t q = digit(c) ? cand : cand + 1;
    std::u32string sep = digit(c) ? std::u32string{} : std::u32string{c};
    for (;;) {
      Group g;
      g.sep = std::move(sep);
      g.start = q;
      while (q < n && digit(t[q])) g.digits.push_back(t[q++]);
      g.end = q;
      groups.push_back(std::move(g));
      auto next = separator_at(t, q);
      if (!next) break;
      sep = std::move(next->first);
      q = next->second;
    }
    const std::size_t last = groups.back().end;  // just after the sequence's last digit
    pos = std::max(last, cand + 1);
    std::size_t left = cand;
    while (left > 0 && t[left - 1] == U' ') --left;
    if ((left > 0 && money_sign(t[left - 1])) || (last < n && t[last] == U'\uC6D0')) continue;
    if (last < n && ascii_letter(t[last])) groups.pop_back();
    const std::size_t k = groups.size();
    // No rule takes more than 19 digits, so longer windows are skipped unseen; this
    // keeps long runs of digit groups linear.
    std::vector<std::size_t> upto(k + 1, 0);
    for (std::size_t i = 0; i < k; ++i) upto[i + 1] = upto[i] + groups[i].digits.size();
    std::size_t s = 0;
    std::size_t widest = 0;
    while (s < k) {
      bool found = false;
      widest = std::max(widest, s + 1);
      while (widest < k && upto[widest + 1] - upto[s] <= kMaxDigits) ++widest;
      for (std::size_t e = widest; e > s; --e) {
        if (auto kind = classify(groups, s, e)) {
          out.push_back(span_of(t, groups, s, e, *kind));
          s = e;
          found = true;
          break;
        }
      }
      if (!found) ++s;
    }
  }
}

}  // namespace

std::vector<Found> find(std::u32string_view text) {
  std::vector<Found> all;
  find_emails(text, all);
  find_numbers(text, all);
  std::stable_sort(all.begin(), all.end(),
                   [](const Found& a, const Found& b) { return a.start < b.start; });
  std::vector<Found> kept;
  for (const auto& f : all)
    if (kept.empty() || f.start >= kept.back().end) kept.push_back(f);
  return kept;
}

std::vector<Found> find(std::string_view text) { return find(base::text::to_u32(text)); }

std::string mask(std::string_view text) {
  std::u32string chars = base::text::to_u32(text);
  auto found = find(chars);
  if (found.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t next = 0;
  for (const auto& f : found) {
    out += base::text::to_utf8(std::u32string_view(chars).substr(next, f.start - next));
    out += kMask;
    next = f.end;
  }
  out += base::text::to_utf8(std::u32string_view(chars).substr(next));
  return out;
}

void mask_value(base::Json& value) {
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    std::string m = mask(s);
    if (m != s) value = std::move(m);
  } else if (value.is_array() || value.is_object()) {
    for (auto& item : value) mask_value(item);
  }
}

base::Json masked(base::Json value, bool on) {
  if (on) mask_value(value);
  return value;
}

std::string_view kind_name(FoundKind k) {
  switch (k) {
    case FoundKind::Phone:
      return "phone";
    case FoundKind::Card:
      return "card";
    case FoundKind::Email:
      return "email";
    case FoundKind::IdNumber:
      return "id_number";
  }
  return "phone";
}

}  // namespace lumra::privacy::personal
