#pragma once

// The meetings feature as the program holds it: the running meeting's notes and their
// saving, marked moments, the end card, the interrupted-meeting marker, the expiry of
// saved notes, the participants' notice, quick phrases, automatic listening and the
// rehearsal coach, over the meeting library.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "features/meetings.hpp"
#include "meeting/auto_listen.hpp"
#include "meeting/ended.hpp"
#include "meeting/library.hpp"
#include "meeting/phrases.hpp"
#include "meeting/rehearsal/rehearsal.hpp"
#include "meeting/resume.hpp"
#include "meeting/saved_notes.hpp"
#include "meeting/share.hpp"

namespace lumra::meeting {

class Meetings : public features::Meetings {
 public:
  // What the feature needs of the program; each is looked up when called.
  class Surroundings {
   public:
    virtual ~Surroundings() = default;
    // An event to every window.
    virtual void emit(const std::string& event, const Json& payload) = 0;
    // The settings now; none before the application state is there.
    virtual std::optional<features::Settings> settings() = 0;
    virtual Path notes_dir(const features::Settings& s) = 0;
    // What the participants' notice reads: nearby sharing runs, the user's speech is read
    // in their own voice, the interface pack and the English one for the settings.
    virtual bool nearby() = 0;
    virtual bool own_voice() = 0;
    virtual std::pair<Json, Json> packs(const features::Settings& s) = 0;
    virtual features::Outcome<> copy(const std::string& text) = 0;
    // Where the quick phrases' voices are installed.
    virtual Path models_dir(const features::Settings& s) = 0;
  };
  // What the feature's parts need. Automatic listening without its own finds nothing
  // around it; the rehearsal without its own finds no engine and takes its model's
  // configuration from the settings.
  struct Parts {
    std::shared_ptr<AutoListen::Surroundings> auto_listen{};
    std::shared_ptr<rehearsal::Rehearsal::Surroundings> rehearsal{};
    const base::Clock* rehearsal_clock = &base::real_clock();
    std::shared_ptr<phrases::PhraseVoice::Surroundings> phrase_voice = phrases::whisper_voices();
    std::chrono::nanoseconds phrase_idle = phrases::kIdle;
  };
  // With nothing around it.
  Meetings();
  explicit Meetings(std::shared_ptr<Surroundings> around);
  Meetings(std::shared_ptr<Surroundings> around, Parts parts);

  Json saving_status() override;
  features::Outcome<> saving_set(const Path& dir, bool on, bool transcript,
                                 std::optional<std::string> bilingual) override;
  std::optional<std::string> bilingual_language(const features::Settings& settings) override;
  std::optional<Path> saving_path() override { return notes_.saving_path(); }
  std::optional<Json> last_expiry() override { return notes_.last_expiry(); }
  void saving_end() override;
  Json marks() override;
  features::Outcome<Json> mark_moment(std::optional<std::uint64_t> id) override;
  Json label_moment(std::uint64_t id, std::string label) override;
  Json unmark_moment(std::uint64_t id) override;
  Json ended_card() override;
  bool ended_store(const std::optional<Json>& notes, const Json& kept_marks,
                   const std::optional<Json>& translation, std::uint64_t started, bool saved,
                   bool ask, const Json& pair) override;
  bool ended_making(std::uint64_t started) override;
  bool ended_unmade(std::uint64_t started) override;
  bool ended_sample() override;
  void ended_clear() override;
  std::optional<std::string> interrupted() override;
  void interrupted_dismiss() override;
  void after_interrupted_dismissed(std::function<void()> then) override;
  features::Outcome<std::string> tell_participants(std::optional<bool> saving) override;
  features::Outcome<> say_phrase(const features::Settings& settings, std::string phrase) override;
  std::expected<Json, Json> rehearsal_start(std::uint64_t id, std::string scenario,
                                            std::string language) override;
  std::expected<Json, Json> rehearsal_answer(std::uint64_t id, std::string answer) override;
  void rehearsal_stop() override { rehearsal_.stop(); }
  bool auto_listen_watching() override { return auto_listen_.watching(); }
  void auto_listen_apply() override { auto_listen_.apply(); }
  int auto_listen_status() override { return auto_listen_.status(); }
  void auto_listen_stopped() override { auto_listen_.stopped(); }
  void settings_changed(std::span<const std::string> changed) override;

  void resume_begin(const Path& folder) override;
  void resume_quit() override;
  void keep_expiring() override;
  void show_sample_card(const Json& notes, const Json& pair) override;

  std::function<void()> meeting_start() override { return rehearsal_.meeting_start(); }
  void auto_listen_halt() override { auto_listen_.halt(); }
  void auto_listen_started() override { auto_listen_.started(); }
  void notes_begin(std::uint64_t started, const features::PairPack& pair) override;
  void notes_feed(const Json& object, bool viewing) override;
  void notes_end() override;
  bool notes_saving_on() override;
  std::optional<Json> notes_translation_for(const Json& notes) override;
  Json kept_marks() override;
  features::Lines notes_lines() override;
  void close_ask(std::uint64_t started) override;
  std::uint64_t resume_listening(std::string_view mode) override;
  void resume_ended(std::uint64_t token) override;

 private:
  bool masking() const;
  void emit(const std::string& event, const Json& payload) const;
  // Runs one expiry with the settings now and tells the windows what went.
  void expire();

  std::shared_ptr<Surroundings> around_;
  SavedNotes notes_;
  Ended ended_;
  Resume resume_;
  Expiry expiry_;
  std::shared_ptr<phrases::PhraseVoice> phrase_voice_;
  AutoListen auto_listen_;
  rehearsal::Rehearsal rehearsal_;
};

// The rehearsal model's configuration: the local translation model of the settings, with
// no cloud part whatever the settings and the policy say; "models-missing".
std::expected<rehearsal::EngineConfig, rehearsal::Code> rehearsal_config(
    const features::Settings& settings);

}  // namespace lumra::meeting
