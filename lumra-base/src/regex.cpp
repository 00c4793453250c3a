#include "lumra/base/regex.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstring>

namespace lumra::base {

struct Regex::Code {
  pcre2_code* code = nullptr;
  ~Code() { pcre2_code_free(code); }
};

namespace {

struct MatchData {
  explicit MatchData(const pcre2_code* code)
      : md(pcre2_match_data_create_from_pattern(code, nullptr)) {}
  ~MatchData() { pcre2_match_data_free(md); }
  MatchData(const MatchData&) = delete;
  MatchData& operator=(const MatchData&) = delete;
  pcre2_match_data* md;
};

}  // namespace

std::expected<Regex, Error> Regex::compile(std::string_view pattern, RegexOptions options) {
  uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  if (options.caseless) flags |= PCRE2_CASELESS;
  if (options.multiline) flags |= PCRE2_MULTILINE;
  if (options.dotall) flags |= PCRE2_DOTALL;
  if (options.extended) flags |= PCRE2_EXTENDED;
  int err = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   flags, &err, &offset, nullptr);
  if (!code) {
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(err, buf, sizeof buf);
    return std::unexpected(Error("invalid pattern at offset " + std::to_string(offset) + ": " +
                                 reinterpret_cast<const char*>(buf)));
  }
  (void)pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  auto c = std::make_shared<Code>();
  c->code = code;
  return Regex(std::move(c), std::string(pattern));
}

std::size_t Regex::group_count() const {
  uint32_t n = 0;
  pcre2_pattern_info(code_->code, PCRE2_INFO_CAPTURECOUNT, &n);
  return n;
}

namespace {

// Fills `groups` (empty when nothing matched).
void run(const pcre2_code* code, std::string_view subject, std::size_t start, uint32_t opts,
         std::vector<std::optional<Span>>& groups) {
  groups.clear();
  if (start > subject.size()) return;
  MatchData data(code);
  int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start,
                       opts, data.md, nullptr);
  if (rc < 0) return;
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.md);
  uint32_t pairs = pcre2_get_ovector_count(data.md);
  groups.assign(pairs, std::nullopt);
  for (uint32_t i = 0; i < pairs; ++i) {
    if (ov[2 * i] == PCRE2_UNSET) continue;
    groups[i] = Span{ov[2 * i], ov[2 * i + 1]};
  }
}

}  // namespace

std::optional<Match> Regex::find(std::string_view subject, std::size_t start) const {
  Match m;
  m.code_ = code_;
  run(code_->code, subject, start, 0, m.groups_);
  if (m.groups_.empty() || !m.groups_[0]) return std::nullopt;
  return m;
}

bool Regex::is_match(std::string_view subject, std::size_t start) const {
  return find(subject, start).has_value();
}

std::optional<Match> Regex::full_match(std::string_view subject) const {
  Match m;
  m.code_ = code_;
  run(code_->code, subject, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED, m.groups_);
  if (m.groups_.empty() || !m.groups_[0]) return std::nullopt;
  return m;
}

std::vector<Match> Regex::find_all(std::string_view subject) const {
  std::vector<Match> out;
  std::size_t pos = 0;
  while (pos <= subject.size()) {
    auto m = find(subject, pos);
    if (!m) break;
    std::size_t s = m->start(), e = m->end();
    out.push_back(std::move(*m));
    if (e == s) {
      // Step over one whole character after an empty match.
      if (e >= subject.size()) break;
      pos = e + 1;
      while (pos < subject.size() && (static_cast<unsigned char>(subject[pos]) & 0xC0) == 0x80)
        ++pos;
    } else {
      pos = e;
    }
  }
  return out;
}

std::optional<Span> Match::group(std::size_t i) const {
  if (i >= groups_.size()) return std::nullopt;
  return groups_[i];
}

std::optional<Span> Match::group(std::string_view name) const {
  if (!code_) return std::nullopt;
  const auto* code = static_cast<const Regex::Code*>(code_.get());
  std::string n(name);
  int idx = pcre2_substring_number_from_name(code->code, reinterpret_cast<PCRE2_SPTR>(n.c_str()));
  if (idx < 0) return std::nullopt;
  return group(static_cast<std::size_t>(idx));
}

std::string_view Match::str(std::string_view subject, std::size_t i) const {
  auto g = group(i);
  if (!g) return {};
  return subject.substr(g->start, g->end - g->start);
}

std::string Regex::expand(std::string_view subject, const Match& m, std::string_view repl) const {
  std::string out;
  for (std::size_t i = 0; i < repl.size(); ++i) {
    char c = repl[i];
    if (c != '$' || i + 1 >= repl.size()) {
      out.push_back(c);
      continue;
    }
    char d = repl[i + 1];
    if (d == '$') {
      out.push_back('$');
      ++i;
    } else if (d >= '0' && d <= '9') {
      std::size_t j = i + 1, n = 0;
      while (j < repl.size() && j < i + 3 && repl[j] >= '0' && repl[j] <= '9')
        n = n * 10 + (repl[j++] - '0');
      out.append(m.str(subject, n));
      i = j - 1;
    } else if (d == '{') {
      std::size_t close = repl.find('}', i + 2);
      if (close == std::string_view::npos) {
        out.push_back(c);
        continue;
      }
      std::string_view name = repl.substr(i + 2, close - i - 2);
      bool digits = !name.empty() && name.find_first_not_of("0123456789") == std::string_view::npos;
      std::optional<Span> g =
          digits ? m.group(static_cast<std::size_t>(std::stoul(std::string(name)))) : m.group(name);
      if (g) out.append(subject.substr(g->start, g->end - g->start));
      i = close;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string Regex::replace_all(std::string_view subject,
                               const std::function<std::string(const Match&)>& replacer) const {
  std::string out;
  std::size_t last = 0;
  for (const Match& m : find_all(subject)) {
    out.append(subject.substr(last, m.start() - last));
    out.append(replacer(m));
    last = m.end();
  }
  out.append(subject.substr(last));
  return out;
}

std::string Regex::replace_all(std::string_view subject, std::string_view replacement) const {
  return replace_all(subject, [&](const Match& m) { return expand(subject, m, replacement); });
}

std::string Regex::replace_first(std::string_view subject, std::string_view replacement) const {
  auto m = find(subject);
  if (!m) return std::string(subject);
  std::string out(subject.substr(0, m->start()));
  out.append(expand(subject, *m, replacement));
  out.append(subject.substr(m->end()));
  return out;
}

std::vector<std::string_view> Regex::split(std::string_view subject) const {
  std::vector<std::string_view> out;
  std::size_t last = 0;
  for (const Match& m : find_all(subject)) {
    if (m.end() == m.start() && (m.start() == 0 || m.start() == subject.size())) continue;
    out.push_back(subject.substr(last, m.start() - last));
    last = m.end();
  }
  out.push_back(subject.substr(last));
  return out;
}

std::string regex_escape(std::string_view literal) {
  std::string out;
  out.reserve(literal.size() * 2);
  for (char c : literal) {
    if (std::strchr("\\^$.|?*+()[]{}-#&~/ ", c) && c != '\0') {
      if (c == ' ') {
        out += "\\x20";  // stays literal even in extended mode
        continue;
      }
      out.push_back('\\');
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace lumra::base
