// The system voices on eSpeak NG. The library keeps one global state, so every call
// into it runs under one lock; utterances are rendered synchronously on a worker thread
// of ours, which hands each buffer on as the library produces it.

#include <espeak-ng/speak_lib.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "lumra/base/thread.hpp"
#include "lumra/platform/voices.hpp"

namespace lumra::platform::voices {
namespace {

// The utterance being rendered, read by the library's callback.
struct Job {
  BufferCallback buffer;
  double rate = 0;
  std::atomic<bool> stop{false};
};

Job* current_job = nullptr;  // under Espeak::mu_

// Nothing may unwind through the library or out of the worker: a buffer that cannot be
// handed on ends the utterance.
void hand_on(Job& job, const Buffer& buffer) {
  try {
    job.buffer(buffer);
  } catch (...) {
    job.stop.store(true);
  }
}

int on_synth(short* wav, int samples, espeak_EVENT*) {
  Job* job = current_job;
  if (!job || job->stop.load()) return 1;
  if (wav && samples > 0)
    hand_on(*job, Buffer{true, job->rate, audio::SampleFormat::I16,
                         static_cast<std::uint32_t>(samples), 1, wav});
  return job->stop.load() ? 1 : 0;
}

// eSpeak NG lists MBROLA voices that need a separate program and voice files; they
// render nothing here.
bool speakable(const espeak_VOICE& v) {
  return v.identifier && std::strncmp(v.identifier, "mb/", 3) != 0 && v.name;
}

Voice voice_of(const espeak_VOICE& v) {
  Voice out;
  out.identifier = v.identifier;
  out.name = v.name;
  // Pairs of a priority byte and a language, ended by an empty language.
  for (const char* l = v.languages; l && *l;) {
    ++l;
    std::size_t n = std::strlen(l);
    if (n > 0) out.languages.emplace_back(l, n);
    l += n + 1;
  }
  out.gender = v.gender == 1 ? Gender::Male : v.gender == 2 ? Gender::Female : Gender::Unspecified;
  return out;
}

class Espeak final : public Synthesizer {
 public:
  ~Espeak() override {
    stop();
    if (worker_.joinable()) worker_.join();
  }

  std::vector<Voice> voices() override {
    std::lock_guard lk(mu_);
    if (!ready_locked()) return {};
    if (!listed_) {
      for (const espeak_VOICE** v = espeak_ListVoices(nullptr); v && *v; ++v)
        if (speakable(**v)) voices_.push_back(voice_of(**v));
      listed_ = true;
    }
    return voices_;
  }

  std::optional<std::string> default_voice(std::string_view tag) override {
    std::lock_guard lk(mu_);
    if (!ready_locked()) return std::nullopt;
    std::string language(tag);
    // The library reads every voice file to answer; its answer does not change.
    if (auto it = picked_.find(language); it != picked_.end()) return it->second;
    std::optional<std::string> pick;
    espeak_VOICE spec{};
    spec.languages = language.c_str();
    for (const espeak_VOICE** v = espeak_ListVoices(&spec); v && *v && !pick; ++v)
      if (speakable(**v)) pick = (*v)->identifier;
    return picked_[language] = pick;
  }

  Rates rates() const override {
    return {espeakRATE_MINIMUM, espeakRATE_NORMAL, espeakRATE_MAXIMUM};
  }

  [[nodiscard]] std::expected<void, base::Error> write(const Utterance& utterance,
                                                       BufferCallback buffer) override {
    std::lock_guard writing(write_mu_);
    stop();
    if (worker_.joinable()) worker_.join();
    {
      std::lock_guard lk(mu_);
      if (!ready_locked()) return std::unexpected(base::Error("eSpeak NG did not start"));
    }
    auto job = std::make_shared<Job>();
    job->buffer = std::move(buffer);
    {
      std::lock_guard lk(job_mu_);
      job_ = job;
    }
    auto started =
        base::try_spawn("lumra-espeak", "system voice",
                        [this, job, utterance](std::stop_token) { render(*job, utterance); });
    if (!started) return std::unexpected(std::move(started).error());
    worker_ = std::move(*started);
    return {};
  }

  void wait_ended() override {
    std::lock_guard writing(write_mu_);
    if (worker_.joinable()) worker_.join();
  }

  void stop() override {
    std::lock_guard lk(job_mu_);
    if (job_) job_->stop.store(true);
  }

 private:
  // With mu_ held.
  bool ready_locked() {
    if (!tried_) {
      tried_ = true;
      rate_ = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT);
      ready_ = rate_ > 0;
      if (ready_) espeak_SetSynthCallback(on_synth);
    }
    return ready_;
  }

  void render(Job& job, const Utterance& utterance) {
    {
      std::lock_guard lk(mu_);
      job.rate = rate_;
      if (espeak_SetVoiceByName(utterance.voice.c_str()) == EE_OK) {
        espeak_SetParameter(espeakRATE, static_cast<int>(utterance.rate), 0);
        current_job = &job;
        espeak_Synth(utterance.text.c_str(), utterance.text.size() + 1, 0, POS_CHARACTER, 0,
                     espeakCHARS_UTF8, nullptr, nullptr);
        current_job = nullptr;
      }
    }
    if (!job.stop.load()) hand_on(job, Buffer{true, 0, audio::SampleFormat::I16, 0, 1, nullptr});
  }

  std::mutex mu_;  // every call into the library
  bool tried_ = false;
  bool ready_ = false;
  int rate_ = 0;  // the library's sample rate
  bool listed_ = false;
  std::vector<Voice> voices_;
  std::map<std::string, std::optional<std::string>> picked_;  // tag → identifier
  std::mutex job_mu_;
  std::shared_ptr<Job> job_;
  std::mutex write_mu_;  // one write at a time, each after the last one's worker ended
  std::jthread worker_;
};

}  // namespace

std::shared_ptr<Synthesizer> espeak_synthesizer() {
  static const auto synthesizer = std::make_shared<Espeak>();
  return synthesizer;
}

}  // namespace lumra::platform::voices
