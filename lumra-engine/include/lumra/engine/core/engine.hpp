#pragma once

// One live session: its threads, queues, shared flags and control handle, and the
// guard every thread body runs under.
//
// From a captured frame to a caption event:
//   "lumra-listen" runs core::listen (core/listen.cpp): Services::open_audio opens the
//   input, frames are held while core::load (core/loading.cpp) loads the recognisers
//   (Services::families) and starts the translator (Services::load_translator); then
//   Services::hear runs the listening loop (listen/hear.cpp): frames go through the
//   voice-activity listener into units, units through the recogniser into lines, and
//   listen::Speech (listen/speech.cpp) sends drafts and heard spans as events and the
//   finished lines on the translator queue.
//   "lumra-translate" runs Services::translate (orchestrate/translation.cpp), or
//   "lumra-transcribe" Services::transcribe (orchestrate/captions.cpp): each line comes
//   back as a core::event::Line on the event queue that `events()` reads.
//   "lumra-speakers" runs Services::speakers (notes/voices.cpp) and labels the lines.
//
// Who fills the Services slots (core/services.hpp), else core::complete's stand-ins:
//   families, clock, reverse       core::Services' own defaults
//   open_audio, hear, system_hear,  listen::with_listening (listen/hear.cpp)
//   boost, reverse_load_apart,
//   reverse_prepare
//   server_running, join_server,    orchestrate::fill (orchestrate/session.cpp)
//   load_translator, translate,
//   transcribe, speakers
//   runs_here, loads                core::complete (core/services.cpp)
// core::standard_services() joins the two.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lumra/engine/core/placeholder.hpp"
#include "lumra/engine/core/services.hpp"

namespace lumra::engine::core {

// Runs `body`; an escaping failure raises `stop` and becomes one failed state
// "internal error in {part}: {message}".
void guarded(std::string_view part, const EventSender& events, const Flag& stop,
             const std::function<void()>& body);

// The application's handle on a running session; cheap to copy, usable from any thread.
class Controls {
 public:
  void set_glossary(std::string text) const;
  void set_material(std::vector<Entry> entries) const;
  void set_screen(std::vector<Entry> entries) const;
  void set_slide(std::string text) const;
  void name_speaker(std::uint32_t speaker, std::optional<std::string> name) const;
  void merge_speakers(std::uint32_t retired, std::uint32_t kept) const;
  void set_consent(bool voices, bool names) const;
  void set_my_names(std::vector<std::string> names) const;
  void set_auto_packs(std::vector<Pack> packs) const;
  void set_condensed(bool on) const;
  void set_tone(bool polite, std::vector<std::uint64_t> ids) const;
  void set_audience(std::vector<PairPack> packs) const;
  void set_bilingual_notes(bool on) const;
  void take_notes() const;
  void finish_notes() const;
  // Ends listening as `finish_notes` does, without the final notes: "finished" tells
  // when the last lines are out.
  void finish_speech() const;
  void ask(std::uint64_t id, std::string question) const;
  // By the one who relays the session's answers.
  void answered(std::uint64_t id) const;
  // The newest question without an answer yet, taken: after the drop nothing answers it.
  std::optional<std::pair<std::uint64_t, std::string>> take_unanswered() const;
  void reply(std::string text) const;
  void recall(std::uint32_t seconds) const;
  void retranslate(std::uint64_t id) const;
  void retranslate_as(std::uint64_t id, std::string language) const;
  void set_pack(PairPack pack) const;
  void pause(bool paused) const;
  bool is_paused() const;
  void set_profile(std::uint8_t profile) const;

  TranslatorSender to_translator;
  std::optional<SpeakerSender> to_speakers;
  std::shared_ptr<std::atomic<std::uint8_t>> profile;
  std::shared_ptr<PackSlot> pack;
  Flag finishing;
  Flag paused;
  RecognitionHints hints;
  std::shared_ptr<AskedSlot> asked = std::make_shared<AskedSlot>();
};

class Engine {
 public:
  // Starts the session's threads; a thread that cannot start is fatal.
  static std::unique_ptr<Engine> start(
      EngineConfig config, std::shared_ptr<const Services> services = standard_services());
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  // Stops the session: stop flags, server stop, listening, controls, translation,
  // speakers, in that order, so the last lines reach the translation side.
  ~Engine();

  base::Receiver<Event>& events() { return events_; }
  Controls controls() const;
  void set_glossary(std::string text) const;
  void set_team_glossary(std::string text) const;

  const Flag& stop_flag() const { return stop_; }

 private:
  Engine() = default;

  base::Receiver<Event> events_;
  std::optional<Controls> controls_;
  Flag stop_;
  Flag finishing_;
  std::shared_ptr<StopperSlot> shared_stopper_;
  std::jthread listening_thread_;
  std::jthread translation_thread_;
  std::jthread speaker_thread_;
};

// Fills the recognition hints from a configuration.
RecognitionHints hints_of(const EngineConfig& config);

}  // namespace lumra::engine::core
