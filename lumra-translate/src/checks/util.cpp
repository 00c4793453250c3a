#include "checks/util.hpp"

namespace lumra::translate::checks {

std::size_t count_of(std::string_view s, std::string_view needle) {
  if (needle.empty()) return 0;
  std::size_t n = 0;
  for (std::size_t at = s.find(needle); at != std::string_view::npos;
       at = s.find(needle, at + needle.size()))
    ++n;
  return n;
}

std::string replace_all(std::string_view s, std::string_view from, std::string_view to,
                        std::size_t* count) {
  if (from.empty()) return std::string(s);
  std::string out;
  out.reserve(s.size());
  std::size_t start = 0;
  for (std::size_t at = s.find(from); at != std::string_view::npos; at = s.find(from, start)) {
    out.append(s.substr(start, at - start));
    out.append(to);
    start = at + from.size();
    if (count) ++*count;
  }
  out.append(s.substr(start));
  return out;
}

std::string straight_quote(std::string_view s) { return replace_all(s, "\u2019", "'"); }

std::string lower_straight(std::string_view s) { return straight_quote(text::lower(s)); }

std::vector<std::string> lower_alnum_words(std::string_view s) {
  std::vector<std::string> out;
  for (auto p : cut_nonempty(s, [](char32_t c) { return !is_alnum(c); }))
    out.push_back(text::lower(p));
  return out;
}

}  // namespace lumra::translate::checks
