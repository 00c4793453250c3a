#pragma once

// PCRE2 with UTF and UCP: Unicode \b, \w, \d and \p{..}, look-around. Compile
// errors are values. Subjects may hold invalid UTF-8; such bytes never match a
// character class.

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumra/base/error.hpp"

namespace lumra::base {

struct RegexOptions {
  bool caseless = false;
  bool multiline = false;
  bool dotall = false;
  bool extended = false;
};

struct Span {
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t size() const { return end - start; }
  bool operator==(const Span&) const = default;
};

class Match {
 public:
  // Group 0 is the whole match; a group that did not take part is nullopt.
  std::optional<Span> group(std::size_t i) const;
  std::optional<Span> group(std::string_view name) const;
  std::size_t groups() const { return groups_.size(); }
  std::size_t start() const { return groups_[0]->start; }
  std::size_t end() const { return groups_[0]->end; }
  std::string_view str(std::string_view subject) const {
    return subject.substr(start(), end() - start());
  }
  // Text of group i (empty when it did not take part).
  std::string_view str(std::string_view subject, std::size_t i) const;

 private:
  friend class Regex;
  std::vector<std::optional<Span>> groups_;
  std::shared_ptr<const void> code_;  // for named groups
};

class Regex {
 public:
  [[nodiscard]] static std::expected<Regex, Error> compile(std::string_view pattern,
                                                           RegexOptions options = {});

  bool is_match(std::string_view subject, std::size_t start = 0) const;
  std::optional<Match> find(std::string_view subject, std::size_t start = 0) const;
  // Whole pattern must cover the subject from start to end.
  std::optional<Match> full_match(std::string_view subject) const;
  std::vector<Match> find_all(std::string_view subject) const;
  // `replacement` may use $0..$99, ${n}, ${name} and $$.
  std::string replace_all(std::string_view subject, std::string_view replacement) const;
  std::string replace_first(std::string_view subject, std::string_view replacement) const;
  std::string replace_all(std::string_view subject,
                          const std::function<std::string(const Match&)>& replacer) const;
  std::vector<std::string_view> split(std::string_view subject) const;

  const std::string& pattern() const { return pattern_; }
  std::size_t group_count() const;

 private:
  friend class Match;
  struct Code;
  Regex(std::shared_ptr<const Code> code, std::string pattern)
      : code_(std::move(code)), pattern_(std::move(pattern)) {}
  std::string expand(std::string_view subject, const Match& m, std::string_view repl) const;
  std::shared_ptr<const Code> code_;
  std::string pattern_;
};

// A pattern that matches `literal` exactly.
std::string regex_escape(std::string_view literal);

}  // namespace lumra::base
