#pragma once

// Questions about the meeting: the lines they draw on, the excerpt shown to the local
// model, the request, and the test of an answer against what was said.

#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lumra/base/json.hpp"
#include "lumra/engine/core/events.hpp"
#include "lumra/engine/core/messages.hpp"
#include "lumra/engine/notes/notebook.hpp"
#include "lumra/translate/checks/grounding.hpp"

namespace lumra::engine::notes::ask {

using translate::checks::grounding::WordFn;

inline constexpr std::size_t kTranscriptLines = 5000;
inline constexpr std::size_t kShownLines = 48;
inline constexpr std::size_t kShownCost = 9000;
inline constexpr std::size_t kQuestionChars = 300;
inline constexpr std::uint32_t kAnswerTokens = 240;

inline constexpr std::string_view kNotesHeading = "Meeting notes so far:\n";
inline constexpr std::string_view kLinesHeading =
    "\nLines of the meeting (excerpts in order; \u2026 marks lines left out):\n";
inline constexpr std::string_view kLeftOut = "\u2026\n";
inline constexpr std::string_view kQuestion = "\nQuestion: ";
inline constexpr std::string_view kReaskStart =
    "\n\nYour last answer used words the lines do not have: ";
inline constexpr std::string_view kReaskEnd =
    ". Answer again in the words of the lines, or with an empty answer if they do not say.";

class Transcript {
 public:
  void add(NoteLine line);
  std::size_t size() const { return lines_.size(); }
  bool empty() const { return lines_.empty(); }
  const NoteLine& operator[](std::size_t position) const { return lines_[position]; }
  std::optional<std::size_t> position_of(std::uint64_t id) const;

 private:
  std::deque<NoteLine> lines_;
};

// Positions of the lines to show for the question, ascending.
std::vector<std::size_t> excerpt(const Transcript& transcript, const Notes& notes,
                                 std::string_view question, WordFn words);

// At most three shown line numbers that cover the answer's words, ascending.
std::vector<std::uint64_t> supporting(std::string_view answer, const Transcript& transcript,
                                      std::span<const std::size_t> shown, WordFn words);

namespace answered {
struct Found {
  std::string text;
  std::vector<std::uint64_t> lines;
  bool operator==(const Found&) const = default;
};
struct NotSaid {
  bool operator==(const NotSaid&) const = default;
};
struct Withheld {
  std::string text;
  std::vector<std::string> unsupported;
  bool operator==(const Withheld&) const = default;
};
struct NoLines {
  bool operator==(const NoLines&) const = default;
};
struct Unavailable {
  bool operator==(const Unavailable&) const = default;
};
}  // namespace answered

using Answered = std::variant<answered::Found, answered::NotSaid, answered::Withheld,
                              answered::NoLines, answered::Unavailable>;

// "found", "not-said", "withheld", "no-lines" or "unavailable".
std::string_view outcome(const Answered& answered);

struct Answer {
  Answered answered;
  std::string question;
  std::uint64_t id = 0;
  bool operator==(const Answer&) const = default;
};

struct Asked {
  std::string question;
  std::uint64_t id = 0;
  std::uint32_t tries = 0;

  // The question trimmed and cut to 300 characters.
  static Asked received(std::string_view question, std::uint64_t id);
  [[nodiscard]] Answer answer(Answered answered) const {
    return {std::move(answered), question, id};
  }
};

// The answer event; the engine host adds the quotes.
core::event::Answer event_answer(const Answer& answer);

std::string request(const Transcript& transcript, const Notes& notes,
                    std::span<const std::size_t> shown, std::string_view question);

// One element of "lines" as a line number.
std::optional<std::uint64_t> parse(const base::Json& element);

Answered grounded(std::string_view answer, std::span<const std::uint64_t> lines,
                  const Transcript& transcript, const Notes& notes, std::string_view question,
                  const TranslatorCore& translator, std::string_view terms);

Answered check(std::string_view reply, const Transcript& transcript, const Notes& notes,
               std::span<const std::size_t> shown, std::string_view question,
               const TranslatorCore& translator, std::string_view terms);

// An error, nothing (the model call gave way), or the answer.
using Result = std::expected<std::optional<Answer>, Error>;

[[nodiscard]] Result answer(TranslatorCore& translator, const Transcript& transcript,
                            const Notes& notes, std::string_view terms, const Asked& asked,
                            const GiveWay& give_way);

// Whether a message moved aside while a question runs makes it give way.
bool interrupts(const core::ToTranslator& message);

// The translation thread's give-way test for a running question: moves what arrives to
// `pending`; from the third try on only the stop flag ends the question.
GiveWay give_way(const Asked& asked, std::deque<core::ToTranslator>& pending,
                 base::Receiver<core::ToTranslator>& queue, const std::atomic<bool>& stop);

}  // namespace lumra::engine::notes::ask
