#pragma once

// Where live notes are kept up to date: the thread "lumra-notes" of a same-language
// session, fed by the caption thread, and the translation thread's own notes update,
// which gives way to waiting translation work.

#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "lumra/base/channel.hpp"
#include "lumra/base/clock.hpp"
#include "lumra/engine/core/messages.hpp"
#include "lumra/engine/core/services.hpp"
#include "lumra/engine/notes/error.hpp"
#include "lumra/engine/notes/notebook.hpp"

namespace lumra::engine::notes {

namespace to_notes {
struct Line {
  NoteLine line;
};
struct Glossary {
  std::string text;
};
// Load the model again if needed, then see whether an update is due.
struct Now {};
struct Finish {};
}  // namespace to_notes

using ToNotes = std::variant<to_notes::Line, to_notes::Glossary, to_notes::Now, to_notes::Finish>;

// What loading the notes model gave.
struct LoadFailed {
  std::string reason;
};
struct Stopping {};
using Loaded = std::variant<std::unique_ptr<TranslatorCore>, LoadFailed, Stopping>;
// Builds the translator on the session's local model server.
using ModelLoader = std::function<Loaded()>;

// The snapshot the notes events carry.
core::Notes event_notes(const Notes& notes);

namespace heard {

struct Inputs {
  core::Flag stop;
  PairPack own_pack;  // tells whether a line opens a topic
  Notebook notebook;
  base::Receiver<ToNotes> queue;
  core::EventSender events;
  ModelLoader load;
  const base::Clock* clock = &base::real_clock();
};

// The body of "lumra-notes".
void take_notes(Inputs inputs);

}  // namespace heard

// Prepared by the session engine, used once by the caption thread.
class NotesStarter {
 public:
  NotesStarter(core::Flag stop, PairPack own_pack, core::EventSender events, ModelLoader load,
               const base::Clock& clock = base::real_clock());

  [[nodiscard]] std::expected<std::jthread, Error> operator()(base::Receiver<ToNotes> queue);

 private:
  core::Flag stop_;
  PairPack own_pack_;
  core::EventSender events_;
  ModelLoader load_;
  const base::Clock* clock_;
};

// Whether a waiting message of the translation thread needs the translator.
bool needs_translator(const core::ToTranslator& message, bool drafts);

struct OnTranslationThread {
  Notebook& notebook;
  TranslatorCore& translator;
  std::string_view glossary;
  bool drafts = false;
  std::deque<core::ToTranslator>& pending;
  base::Receiver<core::ToTranslator>& queue;
  const std::atomic<bool>& stop;
  const base::Clock& clock = base::real_clock();
};

// One notes update run by the translation thread; the notes when they changed. Messages
// that arrive meanwhile are moved to `pending`, in order.
std::optional<Notes> take_notes(const OnTranslationThread& on);

}  // namespace lumra::engine::notes
