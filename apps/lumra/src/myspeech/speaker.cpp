#include "myspeech/speaker.hpp"

#include "lumra/base/diag.hpp"
#include "lumra/base/text.hpp"
#include "lumra/speech/own_voice.hpp"
#include "lumra/speech/play.hpp"
#include "lumra/speech/renderer.hpp"

namespace lumra::myspeech {
namespace {

// The own voice is used all the same when slower; the window only warns.
constexpr double kSlowLag = 0.1;

class RealOutput final : public Output {
 public:
  explicit RealOutput(speech::Player player) : player_(std::move(player)) {}
  void queue(const speech::Speech& speech) override { (void)player_.queue(speech); }
  void finish() override { player_.finish(); }

 private:
  speech::Player player_;
};

class StockVoice final : public Voice {
 public:
  explicit StockVoice(const speech::WhisperConfig& config) : renderer_(config) {}
  std::expected<void, Error> speak(std::string_view text, const Piece& piece) override {
    LUMRA_TRY(speech, renderer_.render(text, "en"), base::passed_on<Error>);
    piece(*speech);
    return {};
  }
  bool streams() const override { return false; }

 private:
  speech::Renderer renderer_;
};

class OwnVoiceReader final : public Voice {
 public:
  explicit OwnVoiceReader(speech::own_voice::OwnVoice voice) : voice_(std::move(voice)) {}
  std::expected<void, Error> speak(std::string_view text, const Piece& piece) override {
    LUMRA_TRY(spoken, voice_.speak(text, [&](const speech::Speech& s) { piece(s); }),
              base::passed_on<Error>);
    return {};
  }
  bool streams() const override { return true; }

 private:
  speech::own_voice::OwnVoice voice_;
};

bool stopped(Speaker::Shared& shared) {
  std::lock_guard lk(shared.mutex);
  return shared.stop;
}

// One text: every piece unless the speaker stops; listening is hushed from the first
// piece until all has played.
void play(Voice& voice, std::string_view text, Output& out, Speaker::Shared& shared,
          const engine::listen::Hush& hush) {
  std::optional<engine::listen::HushGuard> hold;
  (void)voice.speak(text, [&](const speech::Speech& piece) {
    if (stopped(shared)) return;
    if (!hold) hold.emplace(hush.hold());
    out.queue(piece);
  });
  if (hold) out.finish();
}

void read(std::shared_ptr<Speaker::Shared> shared, Plan plan, engine::listen::Hush hush,
          Speaker::Teller tell, Speaker::Surroundings& voices) {
  auto out = voices.open_output(plan.device);
  if (!out) {
    tell(Json{{"kind", "voice"}, {"state", "failed"}, {"code", "output"}});
    return;
  }
  std::unique_ptr<Voice> voice;
  bool own = false;
  if (plan.own) {
    if (auto loaded = voices.own(*plan.own)) {
      // Renews the day of last use, which keeps the voice from expiring while it is used.
      const std::uint32_t today = voices.today();
      if (auto stored = plan.own->file->load(); stored && *stored && (*stored)->day != today)
        (void)plan.own->file->save((*stored)->print, today);
      tell(Json{
          {"kind", "voice"}, {"state", "on"}, {"own", true}, {"slow", loaded->lag > kSlowLag}});
      voice = std::move(loaded->voice);
      own = true;
      shared->own.store(true);
    } else {
      base::diag("my-speech", "own voice: " + loaded.error().message());
      tell(Json{{"kind", "voice"}, {"state", "on"}, {"own", false}, {"code", "own-failed"}});
    }
  } else {
    tell(Json{{"kind", "voice"}, {"state", "on"}, {"own", false}, {"code", nullptr}});
  }
  if (!voice) voice = voices.stock(plan.voices);
  bool disclosed = false;
  for (;;) {
    std::string text;
    {
      std::unique_lock lk(shared->mutex);
      shared->wake.wait(lk, [&] { return shared->pending || shared->stop || shared->forget; });
      if (shared->stop) break;
      if (shared->forget) {
        shared->forget = false;
        lk.unlock();
        if (own) {
          voice = voices.stock(plan.voices);
          own = false;
          shared->own.store(false);
          tell(Json{{"kind", "voice"}, {"state", "on"}, {"own", false}});
        }
        continue;
      }
      text = std::move(*std::exchange(shared->pending, std::nullopt));
    }
    if (own && !disclosed) {
      play(*voice, kDisclosure, **out, *shared, hush);
      disclosed = true;
    }
    play(*voice, text, **out, *shared, hush);
  }
  shared->own.store(false);
}

class RealVoices final : public Speaker::Surroundings {
 public:
  std::expected<std::unique_ptr<Output>, Error> open_output(
      const std::optional<std::string>& device) override {
    LUMRA_TRY(player, speech::Player::open(device), base::passed_on<Error>);
    return std::make_unique<RealOutput>(std::move(*player));
  }
  std::unique_ptr<Voice> stock(const speech::WhisperConfig& config) override {
    return std::make_unique<StockVoice>(config);
  }
  std::expected<Own, Error> own(const OwnPlan& plan) override {
    LUMRA_TRY(voice,
              speech::own_voice::OwnVoice::load_on(plan.model, plan.print, false, runtime::Cpu{}),
              base::passed_on<Error>);
    LUMRA_TRY(measured, voice->measure(), base::passed_on<Error>);
    const double lag = voice->pace();
    return Own{std::make_unique<OwnVoiceReader>(std::move(*voice)), lag};
  }
  std::uint32_t today() override { return day_of(std::chrono::system_clock::now()); }
};

}  // namespace

std::shared_ptr<Speaker::Surroundings> real_voices() { return std::make_shared<RealVoices>(); }

Speaker Speaker::start(base::Crew& crew, Plan plan, engine::listen::Hush hush, Teller teller,
                       std::shared_ptr<Surroundings> voices) {
  auto shared = std::make_shared<Shared>();
  // Not waited for: a speaker that goes may finish the piece it plays while the next
  // starts. Without a thread the texts are kept and never spoken.
  auto started = crew.start(
      "my-speech-voice", "my speech's voice",
      [shared, plan = std::move(plan), hush = std::move(hush), teller = std::move(teller),
       voices = std::move(voices)](std::stop_token stop) mutable {
        std::stop_callback ending(stop, [&] {
          {
            std::lock_guard lk(shared->mutex);
            shared->stop = true;
          }
          shared->wake.notify_all();
        });
        read(shared, std::move(plan), std::move(hush), std::move(teller), *voices);
      });
  if (!started)
    base::diag("my-speech", "the voice's thread did not start: " + started.error().message());
  return Speaker(std::move(shared));
}

Speaker::~Speaker() {
  if (!shared_) return;
  {
    std::lock_guard lk(shared_->mutex);
    shared_->stop = true;
    shared_->pending.reset();
  }
  shared_->wake.notify_all();
}

void Speaker::say(std::string_view text) {
  const std::string_view trimmed = base::text::trim(text);
  if (trimmed.empty()) return;
  {
    std::lock_guard lk(shared_->mutex);
    shared_->pending = std::string(trimmed);
  }
  shared_->wake.notify_all();
}

void Speaker::forget_voice() {
  {
    std::lock_guard lk(shared_->mutex);
    shared_->forget = true;
  }
  shared_->wake.notify_all();
}

bool Speaker::reads_in_own_voice() const { return shared_ && shared_->own.load(); }

}  // namespace lumra::myspeech
