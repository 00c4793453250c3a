#include "lumra/engine/core/engine.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "lumra/base/thread.hpp"
#include "lumra/engine/core/listen.hpp"
#include "post.hpp"

namespace lumra::engine::core {

namespace {

[[noreturn]] void fatal(const char* message) {
  std::fprintf(stderr, "lumra-engine: %s\n", message);
  std::abort();
}

std::jthread start_thread(const char* name, const char* part, std::function<void()> body,
                          const char* failure) {
  try {
    return base::spawn(name, part, [body = std::move(body)](std::stop_token) { body(); });
  } catch (const std::system_error&) {
    fatal(failure);
  }
}

void join(std::jthread& thread) {
  if (thread.joinable()) thread.join();
}

}  // namespace

void guarded(std::string_view part, const EventSender& events, const Flag& stop,
             const std::function<void()>& body) {
  base::run_guarded(part, body, [&](const std::string& text) {
    stop->store(true);
    post(events, state_event(SessionState::failed(text)));
  });
}

void Controls::set_glossary(std::string text) const {
  {
    std::lock_guard lock(hints->mutex);
    hints->sources.glossary = text;
    hints->changed = true;
  }
  post(to_translator, to_translator::Glossary{std::move(text)});
}
void Controls::set_material(std::vector<Entry> entries) const {
  {
    std::lock_guard lock(hints->mutex);
    hints->sources.material = entries;
    hints->changed = true;
  }
  post(to_translator, to_translator::Material{std::move(entries)});
}
void Controls::set_screen(std::vector<Entry> entries) const {
  {
    std::lock_guard lock(hints->mutex);
    hints->sources.screen = entries;
    hints->changed = true;
  }
  post(to_translator, to_translator::Screen{std::move(entries)});
}
void Controls::set_slide(std::string text) const {
  post(to_translator, to_translator::Slide{std::move(text)});
}
void Controls::name_speaker(std::uint32_t speaker, std::optional<std::string> name) const {
  post(to_translator, to_translator::NameSpeaker{speaker, std::move(name)});
}
void Controls::merge_speakers(std::uint32_t retired, std::uint32_t kept) const {
  if (retired == kept || !to_speakers) return;
  post(*to_speakers, to_speakers::Merge{retired, kept});
}
void Controls::set_consent(bool voices, bool names) const {
  if (to_speakers) post(*to_speakers, to_speakers::Consent{voices, names});
  post(to_translator, to_translator::Consent{voices, names});
}
void Controls::set_my_names(std::vector<std::string> names) const {
  post(to_translator, to_translator::MyNames{std::move(names)});
}
void Controls::set_auto_packs(std::vector<Pack> packs) const {
  post(to_translator, to_translator::AutoPacks{std::move(packs)});
}
void Controls::set_condensed(bool on) const { post(to_translator, to_translator::Condensed{on}); }
void Controls::set_tone(bool polite, std::vector<std::uint64_t> ids) const {
  post(to_translator, to_translator::Tone{polite, std::move(ids)});
}
void Controls::set_audience(std::vector<PairPack> packs) const {
  post(to_translator, to_translator::Audience{std::move(packs)});
}
void Controls::set_bilingual_notes(bool on) const {
  post(to_translator, to_translator::BilingualNotes{on});
}
void Controls::take_notes() const { post(to_translator, to_translator::TakeNotes{}); }
void Controls::finish_notes() const {
  finishing->store(true);
  post(to_translator, to_translator::FinishNotes{});
}
void Controls::finish_speech() const {
  finishing->store(true);
  post(to_translator, to_translator::FinishNotes{true});
}
void Controls::ask(std::uint64_t id, std::string question) const {
  if (asked) {
    std::lock_guard lk(asked->mutex);
    asked->waiting.emplace(id, question);
  }
  post(to_translator, to_translator::Ask{id, std::move(question)});
}
void Controls::answered(std::uint64_t id) const {
  if (!asked) return;
  std::lock_guard lk(asked->mutex);
  if (asked->waiting && asked->waiting->first == id) asked->waiting.reset();
}
std::optional<std::pair<std::uint64_t, std::string>> Controls::take_unanswered() const {
  if (!asked) return std::nullopt;
  std::lock_guard lk(asked->mutex);
  return std::exchange(asked->waiting, std::nullopt);
}
void Controls::reply(std::string text) const {
  post(to_translator, to_translator::Reply{std::move(text)});
}
void Controls::recall(std::uint32_t seconds) const {
  post(to_translator, to_translator::Recall{std::chrono::seconds(seconds)});
}
void Controls::retranslate(std::uint64_t id) const {
  post(to_translator, to_translator::Retranslate{id});
}
void Controls::retranslate_as(std::uint64_t id, std::string language) const {
  post(to_translator, to_translator::RetranslateAs{id, std::move(language)});
}
void Controls::set_pack(PairPack chosen) const {
  std::lock_guard lock(pack->mutex);
  pack->pack = std::move(chosen);
}
void Controls::pause(bool on) const { paused->store(on); }
bool Controls::is_paused() const { return paused->load(); }
void Controls::set_profile(std::uint8_t value) const { profile->store(value); }

RecognitionHints hints_of(const EngineConfig& config) {
  auto hints = std::make_shared<HintRecord>();
  hints->sources = HintSources{config.glossary, config.material, {}};
  return hints;
}

std::unique_ptr<Engine> Engine::start(EngineConfig config,
                                      std::shared_ptr<const Services> services) {
  std::unique_ptr<Engine> engine(new Engine());
  auto [events, events_in] = base::unbounded<Event>();
  auto [to_translator, translator_in] = base::unbounded<ToTranslator>();
  if ((config.same_language && config.same_language_notes) || (config.system && config.notes)) {
    post(to_translator, to_translator::TakeNotes{});
  }
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto finishing = std::make_shared<std::atomic<bool>>(false);
  auto paused = std::make_shared<std::atomic<bool>>(config.start_paused);
  auto shared_stopper = std::make_shared<StopperSlot>();
  auto guess = std::make_shared<SpeakerGuess>();
  auto profile = std::make_shared<std::atomic<std::uint8_t>>(config.viewing_profile ? 1 : 0);
  auto hints = hints_of(config);
  auto pack_slot = std::make_shared<PackSlot>();

  std::optional<SpeakerSender> to_speakers;
  std::optional<base::Receiver<Said>> said_in;
  if (config.speakers) {
    auto [speakers_out, speakers_in] = base::unbounded<ToSpeakers>();
    auto [said_out, said_rx] = base::unbounded<Said>();
    to_speakers = speakers_out;
    said_in.emplace(std::move(said_rx));
    auto body = std::make_shared<SpeakerThread>(SpeakerThread{
        *config.speakers, std::move(speakers_in), std::move(said_out), events, guess, stop});
    engine->speaker_thread_ = start_thread(
        "lumra-speakers", "speakers", [services, body] { services->speakers(*body); },
        "failed to start the speaker thread");
  }

  std::unique_ptr<MeetingSoFar> so_far;
  bool captions = config.same_language || config.system || config.outside_translator;
  if (!captions && config.so_far) {
    std::lock_guard lock(config.so_far->mutex);
    so_far = std::move(config.so_far->kept);
  }
  auto translation = std::make_shared<TranslationThread>(
      TranslationThread{config, std::move(translator_in), std::move(said_in), events, stop,
                        std::move(so_far), shared_stopper, profile, hints});
  const char* part = captions ? "captions" : "translation";
  engine->translation_thread_ = start_thread(
      captions ? "lumra-transcribe" : "lumra-translate", part,
      [services, translation, captions, part] {
        guarded(part, translation->events, translation->stop, [&] {
          captions ? services->transcribe(*translation) : services->translate(*translation);
        });
      },
      captions ? "failed to start the caption thread" : "failed to start the translation thread");

  auto context = std::make_shared<ListenContext>(ListenContext{
      events, to_translator, to_speakers, profile, pack_slot, finishing, paused, guess});
  auto listening_config = std::make_shared<EngineConfig>(std::move(config));
  engine->listening_thread_ = start_thread(
      "lumra-listen", "recognition",
      [services, context, listening_config, hints, stop] {
        guarded("recognition", context->events, stop,
                [&] { listen(*context, *listening_config, services, hints, stop); });
      },
      "failed to start the listening thread");

  engine->events_ = std::move(events_in);
  engine->controls_ =
      Controls{to_translator, to_speakers, profile, pack_slot, finishing, paused, hints};
  engine->stop_ = stop;
  engine->finishing_ = finishing;
  engine->shared_stopper_ = shared_stopper;
  return engine;
}

Controls Engine::controls() const {
  if (!controls_) fatal("controls exist until drop");
  return *controls_;
}

void Engine::set_glossary(std::string text) const { controls().set_glossary(std::move(text)); }

void Engine::set_team_glossary(std::string text) const {
  post(controls().to_translator, to_translator::TeamGlossary{std::move(text)});
}

Engine::~Engine() {
  stop_->store(true);
  finishing_->store(true);
  shared_stopper_->drop();
  join(listening_thread_);
  controls_.reset();
  join(translation_thread_);
  join(speaker_thread_);
}

}  // namespace lumra::engine::core
