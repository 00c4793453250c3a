#pragma once

// Notes in both languages: every text of the live notes also in the pair's other
// language, translated one at a time in the translation thread's idle moments with the
// local model over the reverse pair, and reported whenever the report changes.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumra/base/clock.hpp"
#include "lumra/engine/core/events.hpp"
#include "lumra/engine/notes/notebook.hpp"
#include "lumra/engine/orchestrate/side_work.hpp"

namespace lumra::engine::orchestrate::bilingual {

namespace tr = translate::translator;
using NotesTranslation = core::event::NotesTranslated;

// The notes' texts, trimmed, each once, in the order the notes show them.
std::vector<std::string> texts(const notes::Notes& notes);

class Bilingual {
 public:
  // Switching forgets what was reported, so the next check reports again; translations
  // already made are kept.
  void set(bool on);
  bool on() const { return on_; }

  bool due(const notes::Notes& notes, base::Instant now) const;
  // Translates the first notes text not handled yet. `session` is the session's pair,
  // `local` the local model server, never the cloud.
  side::Step step(const tr::PairPack& session, tr::Chat& local, const notes::Notes& notes,
                  std::string_view user_glossary, std::string_view team_glossary,
                  base::Instant now, const tr::Until& stop);
  // What is left, at the end of the session, until `stop` holds.
  void finish(const tr::PairPack& session, tr::Chat& local, const notes::Notes& notes,
              std::string_view user_glossary, std::string_view team_glossary,
              const base::Clock& clock, const tr::Until& stop);
  // The report, when it differs from the last one.
  std::optional<NotesTranslation> changed(const notes::Notes& notes,
                                          const tr::PairPack& session);

  const side::Work& work() const { return work_; }
  std::optional<base::Instant> not_before() const { return not_before_; }

 private:
  side::Work work_;
  std::optional<NotesTranslation> last_;
  std::optional<base::Instant> not_before_;
  bool on_ = false;
};

}  // namespace lumra::engine::orchestrate::bilingual
