#include "lumra/numguard/numguard.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>
#include <typeinfo>
#include <unordered_set>

#include "lumra/base/text.hpp"
#include "lumra/numguard/added.hpp"

namespace lumra::numguard {

std::vector<Amount> TargetReader::amounts(std::string_view text) const {
  std::vector<double> vs = values(text);
  std::vector<Amount> out;
  out.reserve(vs.size());
  for (double v : vs) out.push_back(Amount{v, ANY});
  return out;
}

bool matches(double source_value, double target_value) {
  if (std::isnan(source_value) || std::isnan(target_value)) return false;
  return std::abs(target_value - source_value) < std::max(std::abs(source_value), 1.0) * 1e-9;
}

namespace {

bool value_kind_allowed(std::uint8_t source_kind, std::uint8_t amount_kind) {
  if (source_kind > CENTURIES) return true;
  return amount_kind == source_kind || amount_kind == ANY;
}

// A source number's alternatives are the same span in the next smaller unit.
bool alternative_kind_allowed(std::uint8_t source_kind, std::uint8_t amount_kind) {
  switch (source_kind) {
    case MINUTES:
      return amount_kind == SECONDS || amount_kind == ANY;
    case HOURS:
      return amount_kind == MINUTES || amount_kind == ANY;
    case DECADES:
    case CENTURIES:
      return amount_kind == YEARS || amount_kind == ANY;
    default:
      return true;
  }
}

// The translation's amounts sorted by value, so that each source value looks only at the
// amounts within its tolerance.
class Amounts {
 public:
  explicit Amounts(std::vector<Amount> amounts) : a_(std::move(amounts)) {
    std::erase_if(a_, [](const Amount& a) { return std::isnan(a.value); });
    std::sort(a_.begin(), a_.end(),
              [](const Amount& x, const Amount& y) { return x.value < y.value; });
  }

  template <typename Allowed>
  bool any(double value, Allowed allowed) const {
    if (std::isnan(value)) return false;
    const double tolerance = std::max(std::abs(value), 1.0) * 1e-9;
    auto it = std::lower_bound(a_.begin(), a_.end(), value - tolerance,
                               [](const Amount& a, double v) { return a.value < v; });
    for (; it != a_.end() && it->value <= value + tolerance; ++it) {
      if (matches(value, it->value) && allowed(it->kind)) return true;
    }
    return false;
  }

 private:
  std::vector<Amount> a_;
};

bool kept(const SourceNumber& n, const Amounts& amounts) {
  if (amounts.any(n.value, [&](std::uint8_t k) { return value_kind_allowed(n.kind, k); })) {
    return true;
  }
  for (double alt : n.alternatives) {
    if (amounts.any(alt, [&](std::uint8_t k) { return alternative_kind_allowed(n.kind, k); })) {
      return true;
    }
  }
  return false;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The source said "3:30" where its reader kept "3".
std::string with_clock_minutes(std::string_view source, const std::string& s) {
  if (s.empty()) return s;
  std::size_t from = 0;
  while (from <= source.size()) {
    std::size_t pos = source.find(s, from);
    if (pos == std::string_view::npos) break;
    std::size_t after = pos + s.size();
    bool minutes = after + 2 < source.size() && source[after] == ':' &&
                   is_ascii_digit(source[after + 1]) && is_ascii_digit(source[after + 2]);
    bool digit_before = pos > 0 && is_ascii_digit(source[pos - 1]);
    if (minutes && !digit_before) return s + std::string(source.substr(after, 3));
    from = pos + 1;
  }
  return s;
}

}  // namespace

std::optional<std::string> said_as(std::span<const double> values,
                                   std::span<const SourceNumber> numbers, bool time) {
  for (double v : values) {
    const double candidates[3] = {v, v - 12, v + 12};
    const std::size_t count = time ? 3 : 1;
    for (std::size_t k = 0; k < count; ++k) {
      for (const SourceNumber& n : numbers) {
        if (matches(n.value, candidates[k])) return n.text;
        for (double alt : n.alternatives) {
          if (matches(alt, candidates[k])) return n.text;
        }
      }
    }
  }
  return std::nullopt;
}

std::vector<Flag> check(std::string_view source, std::string_view target,
                        const SourceReader& source_reader, const TargetReader& target_reader) {
  std::vector<Flag> flags;
  SourceNumbers read = source_reader.numbers(source);

  // Readers drop thousands commas from what they read, so an item is looked for in the
  // translation without its commas too.
  std::optional<std::string> without_commas;
  for (const std::string& item : read.verbatim) {
    std::string_view rest = item;
    while (!rest.empty() && (rest.front() == 'v' || rest.front() == 'V')) rest.remove_prefix(1);
    if (rest.empty() || target.find(rest) != std::string_view::npos) continue;
    if (!without_commas) {
      without_commas.emplace();
      std::remove_copy(target.begin(), target.end(), std::back_inserter(*without_commas), ',');
    }
    if (without_commas->find(rest) == std::string::npos) {
      flags.push_back({FlagKind::Missing, item});
    }
  }

  const Amounts amounts(target_reader.amounts(target));
  // Within one language (a caption polished, or checked against itself) the
  // translation may repeat a number as the source wrote it in a form the translation
  // side reads otherwise: read the translation as a source too, and a number of the
  // same text and value there is kept.
  const bool one_language = typeid(source_reader) == typeid(target_reader);
  std::optional<SourceNumbers> repeated;
  for (const SourceNumber& n : read.numbers) {
    if (kept(n, amounts)) continue;
    if (one_language && !repeated) repeated = source_reader.numbers(target);
    const bool as_written =
        repeated &&
        std::any_of(repeated->numbers.begin(), repeated->numbers.end(), [&](const SourceNumber& m) {
          return m.text == n.text && matches(n.value, m.value);
        });
    if (!as_written) flags.push_back({FlagKind::Lost, n.text});
  }

  std::unordered_set<std::string> shown;
  for (const Flag& f : flags) shown.insert(f.text);
  for (const added::Added& item : added::added(source, target)) {
    const bool time = item.kind == added::Kind::Time;
    std::vector<double> vs = target_reader.values(item.text);
    std::optional<std::string> said = said_as(vs, read.numbers, time);
    std::string text = !said ? item.text : time ? with_clock_minutes(source, *said) : *said;
    // The words are copied from the translation as written; a finding's text is shown and
    // sent on, so bad bytes between its words must not go with it.
    if (!base::text::is_valid_utf8(text)) text = base::text::make_valid_utf8(text);
    if (shown.insert(text).second) {
      flags.push_back({time ? FlagKind::Time : FlagKind::Money, std::move(text)});
    }
  }
  return flags;
}

bool names_currency(std::string_view text) { return !added::source_currencies(text).empty(); }

}  // namespace lumra::numguard
