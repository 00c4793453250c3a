#pragma once

// Finds known jargon terms in a caption line as said and in its translation as
// shown.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumra::translate::terms::jargon {

struct Term {
  std::string term;
  std::vector<std::string> said_forms;
  std::vector<std::string> shown_forms;
};

struct Pat {
  enum class Kind { Exact, Lower, Korean };
  Kind kind = Kind::Lower;
  std::string word;
  bool prefix = false;
  bool operator==(const Pat&) const = default;
};

struct Word {
  std::string_view text;
  std::size_t start = 0;
  bool operator==(const Word&) const = default;
};

struct Compiled {
  std::string term;
  std::vector<std::vector<Pat>> said;
  std::vector<std::vector<Pat>> shown;
  bool hangul = false;
};

struct Hit {
  std::size_t term = 0;
  std::size_t first = 0;
  std::size_t last = 0;
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const Hit&) const = default;
};

struct Found {
  std::string term;
  std::optional<std::string> said;
  std::optional<std::string> shown;
  bool operator==(const Found&) const = default;
};

// Most terms reported for one line.
inline constexpr std::size_t kMaxFound = 6;

std::vector<Word> words(std::string_view text);
bool joiner(char32_t c);
bool exact(std::string_view word);
std::vector<Pat> compile(std::string_view form, bool always_prefix);
// The length of the word that the pattern covers, or nothing when it does not match.
std::optional<std::size_t> word_match(const Pat& pattern, std::string_view word, bool last);

// A word of a line with what matching reads of it, worked out once per line.
struct Prepared;

class Jargon {
 public:
  explicit Jargon(std::vector<Term> terms);

  std::vector<Found> find(std::string_view said, std::string_view shown) const;
  const std::vector<Compiled>& compiled() const { return compiled_; }

 private:
  // One pass: the terms taking part (by index), their said or shown lists.
  std::vector<Hit> hits(const std::vector<Prepared>& text, const std::vector<std::size_t>& terms,
                        bool use_said) const;

  std::vector<Compiled> compiled_;
};

}  // namespace lumra::translate::terms::jargon
