#include "meeting/phrases.hpp"

#include <condition_variable>

#include "lumra/speech/bundled.hpp"
#include "lumra/speech/whisper.hpp"
#include "settings/configs.hpp"
#include "settings/queries.hpp"

namespace lumra::meeting::phrases {

std::string Refusal::code() const {
  switch (kind) {
    case Kind::SameDevice:
      return "same-device";
    case Kind::NoVoice:
      return bundled ? "no-voice-bundled" : "no-voice";
    case Kind::Output:
      break;
  }
  return "output: " + text;
}

std::expected<settings::WhisperConfig, Refusal> voice(const settings::Settings& s,
                                                      const std::filesystem::path& models_dir) {
  settings::Settings copy = s;
  copy.whisper = true;
  auto config = settings::whisper_config(copy, models_dir);
  if (!config || !*config) return std::unexpected(Refusal{});
  settings::WhisperConfig c = std::move(**config);
  c.language = settings::phrase_language(s);
  c.per_speaker = false;
  return c;
}

std::shared_ptr<PhraseVoice::Surroundings> whisper_voices() {
  struct Whispering final : Service {
    explicit Whispering(std::unique_ptr<speech::Whisper> w) : whisper(std::move(w)) {}
    void say(std::string_view text, std::string_view language) override {
      whisper->say(text, language);
    }
    std::unique_ptr<speech::Whisper> whisper;
  };
  struct Voices final : PhraseVoice::Surroundings {
    std::expected<std::unique_ptr<Service>, speech::Error> start(
        const settings::WhisperConfig& c) override {
      auto started = speech::Whisper::start(settings::speech_config(c));
      if (!started) return std::unexpected(started.error());
      return std::make_unique<Whispering>(std::move(*started));
    }
    bool has_voice(std::string_view language) override {
      return speech::bundled::has_voice(language);
    }
  };
  return std::make_shared<Voices>();
}

std::shared_ptr<PhraseVoice> PhraseVoice::make(std::shared_ptr<Surroundings> around,
                                               std::chrono::nanoseconds idle) {
  return std::shared_ptr<PhraseVoice>(new PhraseVoice(std::move(around), idle));
}

PhraseVoice::~PhraseVoice() { crew_.join_all(); }

std::expected<void, Refusal> PhraseVoice::say(const settings::WhisperConfig& config,
                                              std::string_view text) {
  std::optional<Ready> old;
  {
    std::lock_guard lock(mu_);
    if (!ready_ || !(ready_->config == config)) {
      old.swap(ready_);
      auto started = around_->start(config);
      if (!started) {
        const speech::Error& e = started.error();
        if (e.kind() == speech::Error::Kind::NoVoice)
          return std::unexpected(
              Refusal{Refusal::Kind::NoVoice, around_->has_voice(e.detail()), {}});
        return std::unexpected(Refusal{Refusal::Kind::Output, false, e.message()});
      }
      ready_.emplace(Ready{std::move(*started), config, {}});
    }
    ready_->service->say(text, config.language);
    ready_->used = std::chrono::steady_clock::now();
  }
  // The replaced service reads out what it holds on a thread of its own; without one,
  // here.
  if (old)
    (void)crew_.start("lumra-phrase-end", "quick phrases",
                      [gone = std::move(old)](std::stop_token) mutable { gone.reset(); });
  std::weak_ptr<PhraseVoice> self = weak_from_this();
  (void)crew_.start("lumra-phrase-idle", "quick phrases",
                    [self, idle = idle_](std::stop_token stop) {
                      std::mutex m;  // guards nothing: the wait needs one
                      std::condition_variable_any woken;
                      std::unique_lock lock(m);
                      woken.wait_for(lock, stop, idle, [] { return false; });
                      if (stop.stop_requested()) return;
                      if (auto voice = self.lock()) voice->let_go_when_idle();
                    });
  return {};
}

void PhraseVoice::let_go_when_idle() {
  Ready gone;  // ends after the lock is let go
  {
    std::lock_guard lock(mu_);
    if (ready_ && std::chrono::steady_clock::now() - ready_->used >= idle_) {
      gone = std::move(*ready_);
      ready_.reset();
    }
  }
}

bool PhraseVoice::ready() {
  std::lock_guard lock(mu_);
  return ready_.has_value();
}

}  // namespace lumra::meeting::phrases
