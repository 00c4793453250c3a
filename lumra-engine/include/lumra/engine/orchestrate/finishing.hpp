#pragma once

// The steps of finishing a translated line that stand on their own: the pair it belongs
// to, the marks it carries, whether it is clear enough for the notes, the call of the
// user's name, and what the speaker book says of names and labels since. Functions of
// plain inputs, so the thread's finisher stays a sequence of calls.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumra/cloud/cloud_first.hpp"
#include "lumra/engine/core/events.hpp"
#include "lumra/engine/core/messages.hpp"
#include "lumra/engine/notes/book.hpp"
#include "lumra/engine/orchestrate/translation.hpp"
#include "lumra/translate/checks/nuance.hpp"
#include "lumra/translate/terms/jargon.hpp"
#include "lumra/translate/translator/pairs.hpp"

namespace lumra::engine::orchestrate::finishing {

namespace jargon = translate::terms::jargon;

// The line's own pair when its key is known; for the other side's line the session
// pair the other way round (or the session pair when there is none); else the session's.
tr::PairPack line_pack(const core::HeardLine& line, const tr::PairPack& session);

// "device", "cloud" or "fallback", from the backend's last answer.
std::string_view via(lumra::cloud::LastAnswer last);

// The session's finder, from the configured jargon terms.
std::shared_ptr<const jargon::Jargon> session_jargon(const std::vector<core::Term>& terms);

// The glossary names `translation` lacks, as a line carries them.
std::vector<core::GlossaryMiss> glossary_misses(std::string_view source,
                                                std::string_view translation,
                                                std::string_view glossary);
// The finder's hits as a line carries them; `source` is in the pair's source language.
std::vector<core::JargonHit> jargon_hits(const jargon::Jargon& finder, std::string_view source,
                                         std::string_view translation);
// Those of a line's misses that a new translation still misses.
std::vector<core::GlossaryMiss> still_missed(const std::vector<core::GlossaryMiss>& misses,
                                             std::string_view translation);

// One finished line as its marks are read.
struct Facts {
  std::string_view source;
  std::string_view translation;
  std::span<const std::string> unsure = {};
  // The language it was heard in that is not translated, if so.
  std::optional<std::string_view> language = {};
  bool apart = false;  // another pair, or the other side
  bool other_side = false;
  bool untranslated = false;
  bool viewing = false;
};

struct Sources {
  const tr::PairPack& pack;                                   // the line's pair
  std::span<const translate::checks::nuance::Entry> nuances;  // the session pair's idioms
  std::string_view glossary;                                  // the user's glossary lines
  const jargon::Jargon* jargon = nullptr;
};

struct Marks {
  bool brief = false;
  bool negation_flipped = false;
  std::vector<std::string> unsure;
  std::optional<core::NuanceNote> nuance;
  std::vector<core::GlossaryMiss> misses;
  std::vector<core::JargonHit> jargon;
};

Marks marks(const Facts& line, const Sources& from);

// A line whose unsure words weigh more than 0.4 of it was not heard well enough to be
// summed up; a back-channel never is.
bool for_notes(std::string_view source, std::span<const std::string> unsure, bool brief);

// The user's own name heard in the line; never while viewing.
std::optional<core::event::NameCalled> name_called(std::uint64_t id, std::string_view source,
                                                   const std::vector<std::string>& names,
                                                   bool viewing);

// What the speaker thread changed since the book was last asked.
struct Labels {
  std::vector<std::pair<std::uint64_t, std::uint32_t>> lines;  // (line, new speaker)
  // Self-introductions remembered while their speaker was unknown, now labelled.
  std::vector<notes::SpeakerBook::Resolved> introduced;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> merged;  // (retired, kept)
};

// What finishing asks of the thread's speaker book.
class Book {
 public:
  virtual ~Book() = default;
  virtual void unlabelled(std::uint64_t line, bool known, std::string_view text) = 0;
  // A name the speaker gave themself, at most once per speaker.
  virtual std::optional<std::string> suggestion(tr::TranslatorCore* translator,
                                                std::string_view glossary, bool known,
                                                std::uint32_t speaker, std::string_view text) = 0;
  virtual Labels labelled(std::uint64_t line) = 0;
};

// The notes' speaker book behind `Book`.
class BookOf final : public Book {
 public:
  explicit BookOf(notes::SpeakerBook& book) : book_(&book) {}
  void unlabelled(std::uint64_t line, bool known, std::string_view text) override;
  std::optional<std::string> suggestion(tr::TranslatorCore* translator, std::string_view glossary,
                                        bool known, std::uint32_t speaker,
                                        std::string_view text) override;
  Labels labelled(std::uint64_t line) override;

 private:
  notes::SpeakerBook* book_;
};

// Gives the transcript lines whose label changed their speaker's name, and answers the
// `labelled` event, or nothing when neither the lines nor the merges changed.
std::optional<core::event::Labelled> relabel(
    const Labels& labels, std::deque<NoteLine>& transcript,
    const std::function<std::string(std::uint32_t)>& name_of);

}  // namespace lumra::engine::orchestrate::finishing
