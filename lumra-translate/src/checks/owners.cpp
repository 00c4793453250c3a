#include "lumra/translate/checks/owners.hpp"

#include "checks/lists.hpp"
#include "checks/util.hpp"

namespace lumra::translate::checks::owners {
namespace {

constexpr std::string_view kFile = "checks-owners.json";

struct Lists {
  List not_actor = string_list(kFile, "english_not_actor");
  List first_person = string_list(kFile, "english_first_person");
  List agreement = string_list(kFile, "english_agreement");
  List name_breaks = string_list(kFile, "english_name_breaks");
  List honorifics = string_list(kFile, "korean_honorifics");
  List subject_particles = string_list(kFile, "korean_subject_particles");
  List object_particles = string_list(kFile, "korean_object_particles");
  List commit_parts = string_list(kFile, "korean_commit_parts");
  List commit_openings = string_list(kFile, "korean_commit_openings");
};

const Lists& lists() {
  static const Lists l;
  return l;
}

}  // namespace

std::string straight(std::string_view t) {
  return replace_all(replace_all(t, "\u2018", "'"), "\u2019", "'");
}

bool english_names(std::string_view text, std::string_view name) {
  const Lists& l = lists();
  std::string t = text::lower(straight(text));
  std::string n = text::lower(text::trim(straight(name)));
  if (n.empty()) return false;
  std::string_view tv = t;
  for (std::size_t at = tv.find(n); at != std::string_view::npos;) {
    std::string_view before = tv.substr(0, at);
    std::string_view after = tv.substr(at + n.size());
    bool whole = (before.empty() || !is_alnum(last_char(before))) &&
                 (after.empty() || !is_alnum(first_char(after)));
    if (whole) {
      std::string_view b = text::trim_end(before);
      if (b.empty()) return true;
      std::string last(1, b.back());
      if (one_of(last, l.name_breaks)) return true;
      std::size_t start = b.size();
      while (start > 0) {
        std::size_t p = start;
        if (!is_word_char(text::prev_char(b, p))) break;
        start = p;
      }
      if (!one_of(b.substr(start), l.not_actor)) return true;
    }
    std::size_t next = at;
    text::next_char(tv, next);
    at = tv.find(n, next);
  }
  return false;
}

bool english_commits(std::string_view text) {
  const Lists& l = lists();
  std::string t = text::lower(straight(text));
  auto w = cut_nonempty(t, [](char32_t c) { return !is_word_char(c); });
  for (auto word : w)
    if (one_of(word, l.first_person)) return true;
  return !w.empty() && one_of(w[0], l.agreement);
}

bool korean_names(std::string_view text, std::string_view name) {
  const Lists& l = lists();
  std::string_view n = text::trim(name);
  if (n.empty()) return false;
  for (std::size_t at = text.find(n); at != std::string_view::npos;
       at = text.find(n, at + n.size())) {
    std::string_view before = text.substr(0, at);
    if (!before.empty() && is_alnum(last_char(before))) continue;
    std::string_view r = text::trim_start(text.substr(at + n.size()));
    for (const auto& h : l.honorifics) {
      if (r.starts_with(h)) {
        r.remove_prefix(h.size());
        break;
      }
    }
    if (r.empty() || starts_with_any(r, l.subject_particles)) return true;
    if (starts_with_any(r, l.object_particles)) continue;
    if (!is_alnum(first_char(r))) return true;
  }
  return false;
}

bool korean_commits(std::string_view text) {
  const Lists& l = lists();
  std::string_view t = text::trim(text);
  return contains_any(t, l.commit_parts) || starts_with_any(t, l.commit_openings);
}

bool any_names(std::string_view text, std::string_view name) {
  std::string n = text::lower(text::trim(name));
  if (n.empty()) return false;
  return contains(text::lower(text), n);
}

bool no_commits(std::string_view) { return false; }

}  // namespace lumra::translate::checks::owners
