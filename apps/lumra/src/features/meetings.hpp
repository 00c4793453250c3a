#pragma once

// Meetings: saving the running meeting's notes, marked moments, the end card, the
// interrupted-meeting marker, the participants' notice, quick phrases, rehearsals and
// automatic listening. The commands and the engine host's runs call the same object.
// Every member may be called from any thread and must not block the window thread,
// unless it says so.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lumra/base/json.hpp"
#include "lumra/engine/core/engine.hpp"
#include "settings/record.hpp"

namespace lumra::features {

using Json = base::Json;
using Settings = settings::Settings;
using Path = std::filesystem::path;
using engine::core::PairPack;
// Done, or the text the page is given.
template <class T = void>
using Outcome = std::expected<T, std::string>;
// The final lines of a meeting by id.
using Lines = std::map<std::uint64_t, Json>;

class Meetings {
 public:
  virtual ~Meetings() = default;

  // --- the commands
  // {on, transcript, bilingual, error}
  virtual Json saving_status() = 0;
  virtual Outcome<> saving_set(const Path& dir, bool on, bool transcript,
                               std::optional<std::string> bilingual) = 0;
  virtual std::optional<std::string> bilingual_language(const Settings& settings) = 0;
  // The file being written, left out of expiry; the last expiry that deleted anything.
  virtual std::optional<Path> saving_path() = 0;
  virtual std::optional<Json> last_expiry() = 0;
  // The saving of the running meeting ends (its settings were turned off).
  virtual void saving_end() = 0;
  virtual Json marks() = 0;
  virtual Outcome<Json> mark_moment(std::optional<std::uint64_t> id) = 0;
  virtual Json label_moment(std::uint64_t id, std::string label) = 0;
  virtual Json unmark_moment(std::uint64_t id) = 0;
  virtual Json ended_card() = 0;
  // Stores the card of the meeting that ended for its window; false when there is
  // nothing to show.
  virtual bool ended_store(const std::optional<Json>& notes, const Json& kept_marks,
                           const std::optional<Json>& translation, std::uint64_t started,
                           bool saved, bool ask, const Json& pair) = 0;
  // The meeting that began at `started` is being ended: a stored card of another meeting
  // gives way to word that this one's is being made, when this one will have a card.
  // Answers whether the stored card changed.
  virtual bool ended_making(std::uint64_t started) = 0;
  // That meeting ended without a card: the word that it is being made goes.
  virtual bool ended_unmade(std::uint64_t started) = 0;
  // Whether the stored card is the preview's sample card.
  virtual bool ended_sample() = 0;
  virtual void ended_clear() = 0;
  virtual std::optional<std::string> interrupted() = 0;
  virtual void interrupted_dismiss() = 0;
  // `then` runs once, when the user dismisses the offer of the interrupted meeting.
  virtual void after_interrupted_dismissed(std::function<void()> then) = 0;
  virtual Outcome<std::string> tell_participants(std::optional<bool> saving) = 0;
  // Hands a quick phrase to the phrase voice, which says it on its own thread; blocks
  // while a voice starts. The refusal is its code.
  virtual Outcome<> say_phrase(const Settings& settings, std::string phrase) = 0;
  // The refusal is the page's JSON object {code, id, generation}.
  virtual std::expected<Json, Json> rehearsal_start(std::uint64_t id, std::string scenario,
                                                    std::string language) = 0;
  virtual std::expected<Json, Json> rehearsal_answer(std::uint64_t id, std::string answer) = 0;
  virtual void rehearsal_stop() = 0;
  virtual bool auto_listen_watching() = 0;
  virtual void auto_listen_apply() = 0;
  // What the tray shows: 0 nothing, 1 waiting, 2 listening, 3 held, 4 no input,
  // 5 microphone denied.
  virtual int auto_listen_status() = 0;
  // The user stopped a run automatic listening had started.
  virtual void auto_listen_stopped() = 0;
  virtual void settings_changed(std::span<const std::string> changed) = 0;

  // --- the program's start and end
  // The interrupted-meeting marker of the last run, in the local state folder.
  virtual void resume_begin(const Path& folder) = 0;
  // A clean quit: no meeting was interrupted.
  virtual void resume_quit() = 0;
  // The saved notes past their keeping time go, now and from time to time.
  virtual void keep_expiring() = 0;
  // Preview mode's end card shows a sample meeting: its notes and the settings' pair.
  virtual void show_sample_card(const Json& notes, const Json& pair) = 0;

  // --- the engine host's runs
  // Suspends a rehearsal; its meeting-starting counter stays raised until the answer
  // is called.
  virtual std::function<void()> meeting_start() = 0;
  // Automatic listening stops (a meeting starts, or the program quits).
  virtual void auto_listen_halt() = 0;
  virtual void auto_listen_started() = 0;
  virtual void notes_begin(std::uint64_t started, const PairPack& pair) = 0;
  // `viewing`: the session that made the object was captioning a video, whose lines are
  // never kept.
  virtual void notes_feed(const Json& object, bool viewing) = 0;
  virtual void notes_end() = 0;
  virtual bool notes_saving_on() = 0;
  virtual std::optional<Json> notes_translation_for(const Json& notes) = 0;
  virtual Json kept_marks() = 0;
  virtual Lines notes_lines() = 0;
  // Questions on the card of the meeting that started then are over.
  virtual void close_ask(std::uint64_t started) = 0;
  // Writes the interrupted-meeting marker with the mode; answers its token.
  virtual std::uint64_t resume_listening(std::string_view mode) = 0;
  virtual void resume_ended(std::uint64_t token) = 0;
};

}  // namespace lumra::features
