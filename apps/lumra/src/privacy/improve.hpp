#pragma once

// Opt-in improvement contributions: caption lines the user corrected or marked wrong are
// kept in memory, previewed exactly as they would be sent (names, numbers and addresses
// masked unless the user turns that off), and sent in batches of at most 50 with a random
// contributor id that also lets the user have them deleted.

#include <cstdint>
#include <deque>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumra/base/json.hpp"
#include "privacy/service.hpp"
#include "settings/record.hpp"

namespace lumra::privacy::improve {

struct Candidate {
  std::string source;
  std::string translation;
  std::string source_language;
  std::string target_language;
  std::string model_id;  // "lumra" or "base"
  std::optional<std::string> correction;
  bool operator==(const Candidate&) const = default;
};

struct Contribution {
  std::string source;
  std::string translation;
  std::optional<std::string> correction;
  std::string pair;
  std::string app_version;
  std::string model_id;
  bool operator==(const Contribution&) const = default;

  base::OrderedJson to_json() const;
  // Fails with a text naming the missing or ill-typed key.
  [[nodiscard]] static std::expected<Contribution, std::string> from_json(const base::Json& j);
};

struct Batch {
  std::string contributor;
  std::vector<Contribution> lines;
  base::OrderedJson to_json() const;
};

struct Masking {
  std::vector<std::string> terms;
  bool on = true;
};

inline constexpr std::size_t kMostCandidates = 500;
inline constexpr std::size_t kBatchSize = 50;

class Candidates {
 public:
  // With "improve" off every candidate goes and the answer is 0.
  std::size_t add(bool improve_on, Candidate c);
  std::vector<Candidate> all() const;
  void clear();
  std::size_t count() const;

  // What a send removes: the candidates as they stood when it began, each with its key.
  struct Kept {
    std::uint64_t key;
    Candidate candidate;
  };
  std::vector<Kept> snapshot() const;
  void remove(const std::vector<std::uint64_t>& keys);
  // The masking of the last preview, so sent lines can be told back to their candidates.
  void remember(Masking m);
  Masking last_masking() const;

 private:
  mutable std::mutex mu_;  // guards list_, next_key_ and last_
  std::deque<Kept> list_;
  std::uint64_t next_key_ = 0;
  Masking last_{{}, true};
};

// A new contributor id, or the entropy source's error text.
[[nodiscard]] std::expected<std::string, Error> contributor_id();
std::vector<std::string> terms(std::string_view glossary, const std::vector<std::string>& speakers);
char32_t fold(char32_t c);
bool is_title(std::u32string_view word);
// One text with the four passes: personal details, terms, numbers, names.
std::string mask_text(std::string_view text, const Masking& m);
std::vector<Contribution> preview(const std::vector<Candidate>& candidates, const Masking& m,
                                  std::string_view app_version);
std::vector<Contribution> sendable(const std::vector<Contribution>& lines);
std::vector<Batch> batches(const std::vector<Contribution>& lines, std::string_view contributor);

// --- the commands ---------------------------------------------------------------------

struct Mark {
  std::string source;
  std::string translation;
  std::string source_language;
  std::string target_language;
  std::optional<std::string> correction;
};

// `shared_model`: the live run translates with the application's own adapter.
std::size_t improve_mark(Candidates& candidates, const settings::Settings& s,
                         std::optional<bool> shared_model, Mark mark, const service::Emit& emit);
std::vector<Contribution> improve_preview(Candidates& candidates, const settings::Settings& s,
                                          bool masking, const std::vector<std::string>& speakers);
// Blocking: the caller runs it on a worker.
[[nodiscard]] std::expected<std::uint64_t, std::string> improve_send(
    Candidates& candidates, const settings::Settings& s, const std::vector<Contribution>& lines,
    const service::Emit& emit);
[[nodiscard]] std::expected<std::uint64_t, std::string> improve_delete(const settings::Settings& s);

}  // namespace lumra::privacy::improve
