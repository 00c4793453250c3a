#pragma once

// The live notes of one session: the lines waiting for the local model, the summary in
// parts, the back-off after failed or slow requests and the batch size. A plain value
// owned by one thread; no locks.

#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumra/base/clock.hpp"
#include "lumra/engine/core/events.hpp"
#include "lumra/engine/notes/error.hpp"
#include "lumra/translate/translator/error.hpp"
#include "lumra/translate/translator/pairs.hpp"

namespace lumra::translate::translator {
class TranslatorCore;
}

namespace lumra::engine::notes {

using translate::translator::PairPack;
using translate::translator::TranslatorCore;

// The texts of the requests, byte for byte.
inline constexpr std::string_view kCondenseSystem =
    "You shorten one part of a meeting's summary. Rewrite it in at most three short sentences, "
    "in the language it is written in. Keep what was decided, who does what and by when, the "
    "numbers, the names and the main subjects; leave out the rest. Use only what the part says: "
    "add nothing and change no number or name. Answer only with JSON: "
    "{\"summary\": \"the shortened part\"}";
inline constexpr std::string_view kCondenseUser = "Summary part: ";
inline constexpr std::string_view kSummarySoFar = "Summary so far: ";
inline constexpr std::string_view kCurrentTopic = "\nCurrent topic: ";
inline constexpr std::string_view kNewLines = "\n\nNew lines:\n";
inline constexpr std::string_view kNone = "(none)";
inline constexpr std::string_view kMaybeTopic = "\nMaybe opening a topic: ";
// Owner and due values that mean nobody or no date, compared lower-cased.
inline constexpr std::string_view kPlaceholders[] = {"-",       "n/a", "none", "null",
                                                     "unknown", "없음", "미정", "모름"};

inline constexpr std::size_t kBatch = 24;
inline constexpr std::uint32_t kAnswerTokens = 700;

struct NoteLine {
  std::string text;
  std::string translation;
  std::optional<std::string> speaker;
  std::uint64_t id = 0;
  bool operator==(const NoteLine&) const = default;
};

using core::Action;
using core::Decision;
using core::Notes;
using core::NoteSummary;
using core::Topic;

struct Outcome {
  bool changed = false;
  bool operator==(const Outcome&) const = default;
};

// What the model proposed, read but not yet judged.
struct ParsedNotes {
  struct Candidate {
    std::string task;
    std::optional<std::string> owner;
    std::optional<std::string> due;
    std::vector<std::uint64_t> lines;
    bool operator==(const Candidate&) const = default;
  };
  std::optional<std::string> summary;
  std::vector<std::pair<std::string, std::uint64_t>> topics;
  std::vector<std::pair<std::string, std::vector<std::uint64_t>>> decisions;
  std::vector<Candidate> actions;
  bool operator==(const ParsedNotes&) const = default;
};

// The one JSON object of a reply, from its first "{" to its last "}"; nothing when that
// is not JSON. Elements of the wrong shape are dropped one by one.
std::optional<ParsedNotes> parse(std::string_view reply);

// Whether the cited lines say that `owner` takes the task.
bool owner_stated(std::string_view owner, std::span<const NoteLine* const> lines,
                  std::string_view glossary, const PairPack& pack);

struct Request {
  std::size_t lines = 0;  // the first waiting lines it asks about
  std::string system;
  std::string user;
};

// Asked while a request waits and runs; yes ends it as a time-out.
using GiveWay = std::function<bool()>;
// An error, nothing (timed out or gave way), or what the answer did.
using Update = std::expected<std::optional<Outcome>, Error>;

class Notebook {
 public:
  struct Waiting {
    NoteLine line;
    base::Instant arrived;
  };

  Notebook() = default;

  void add(NoteLine line, bool opens_topic, base::Instant now);
  bool due(base::Instant now) const;
  void close(NoteSummary part);
  std::optional<NoteSummary> whole_summary() const;

  Request request(const TranslatorCore& translator, std::string_view glossary) const;
  [[nodiscard]] Outcome shorten(std::size_t part, std::string_view answer,
                                const TranslatorCore& translator, std::string_view glossary);
  [[nodiscard]] Outcome apply(std::string_view reply, std::size_t sent,
                              const TranslatorCore& translator, std::string_view glossary,
                              base::Instant now);
  void tidy_topics();

  // The time of the answer, read from `clock` once it came, starts the back-offs.
  [[nodiscard]] Update update(TranslatorCore& translator, std::string_view glossary,
                              const base::Clock& clock, const GiveWay& give_way);
  [[nodiscard]] Update condense(TranslatorCore& translator, std::string_view glossary,
                                const base::Clock& clock, const GiveWay& give_way);
  const Notes& finish(TranslatorCore& translator, std::string_view glossary,
                      const base::Clock& clock, const GiveWay& give_way);

  const Notes& notes() const { return notes_; }
  const std::vector<NoteSummary>& parts() const { return parts_; }
  const std::deque<std::size_t>& to_condense() const { return to_condense_; }
  const std::vector<std::uint64_t>& heard() const { return heard_; }
  const std::deque<Waiting>& waiting() const { return waiting_; }
  const std::optional<NoteSummary>& current() const { return current_; }
  std::optional<base::Instant> last_update() const { return last_update_; }
  std::optional<base::Instant> not_before() const { return not_before_; }
  std::size_t batch() const { return batch_; }
  std::optional<std::size_t> smaller_batch() const { return smaller_batch_; }
  std::size_t batch_now() const { return smaller_batch_.value_or(batch_); }
  std::uint32_t failures() const { return failures_; }
  std::uint32_t timeouts() const { return timeouts_; }
  bool topic_opened() const { return topic_opened_; }

 private:
  friend struct NotebookSeam;
  struct Merge;

  std::vector<std::string> ungrounded(const Merge& merge, std::string_view item,
                                      std::span<const std::uint64_t> cited,
                                      std::span<const std::string> extra) const;
  void bookkeeping(std::size_t sent, base::Instant now);
  void shrink();
  void grow();
  std::size_t heard_between(std::uint64_t from, std::optional<std::uint64_t> below) const;
  std::size_t heard_through(std::uint64_t from, std::uint64_t to) const;
  std::optional<std::size_t> topic_of(std::span<const std::uint64_t> lines) const;

  Notes notes_;
  std::vector<NoteSummary> parts_;
  std::deque<std::size_t> to_condense_;
  std::vector<std::uint64_t> heard_;
  std::vector<std::uint64_t> heard_by_id_;  // `heard_` sorted, for counting a span of ids
  std::deque<Waiting> waiting_;
  std::optional<NoteSummary> current_;
  std::optional<base::Instant> last_update_;
  std::optional<base::Instant> not_before_;
  std::size_t batch_ = kBatch;
  std::optional<std::size_t> smaller_batch_;
  std::uint32_t answer_tokens_ = kAnswerTokens;
  std::uint32_t failures_ = 0;
  std::uint32_t timeouts_ = 0;
  bool topic_opened_ = false;
};

}  // namespace lumra::engine::notes
