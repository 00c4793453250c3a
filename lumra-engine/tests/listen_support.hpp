#pragma once

// A listening loop on scripted parts: a voice scorer that hears any loud frame, a
// recogniser that answers the utterance a stretch covers, and the session's queues.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lumra/testing/asr/fake.hpp"
#include "lumra/engine/core/loading.hpp"
#include "lumra/engine/listen/hear.hpp"

namespace lumra::engine::listen::support {

// Voice wherever a frame is louder than 0.01.
class LoudScorer final : public vad::FrameScorer {
 public:
  std::expected<float, vad::Error> probability(std::span<const float> frame) override {
    float peak = 0;
    for (float s : frame) peak = std::max(peak, std::fabs(s));
    return peak > 0.01f ? 0.95f : 0.02f;
  }
  void clear() override {}
};

inline std::expected<vad::Listener, Error> loud_listener() {
  return vad::Listener::with_scorer(std::make_unique<LoudScorer>(), vad::Thresholds{0.5f, 300, 100},
                                    vad::kNormalCloseMs, vad::kLongestUnitMs);
}

struct Spoken {
  std::uint64_t from = 0, to = 0;  // samples
  std::string text;
};

// Builds audio: tone bursts for speech, zeros for pauses.
struct Track {
  std::vector<float> samples;
  std::vector<Spoken> said;
  void pause(double seconds) { samples.resize(samples.size() + static_cast<std::size_t>(seconds * 16000)); }
  void say(double seconds, std::string text) {
    const std::size_t n = static_cast<std::size_t>(seconds * 16000);
    const std::size_t from = samples.size();
    for (std::size_t i = 0; i < n; ++i)
      samples.push_back(0.3f * std::sin(static_cast<float>(i) * 0.2f));
    said.push_back({from, from + n, std::move(text)});
  }
  void say(const std::vector<float>& audio, std::string text) {
    const std::size_t from = samples.size();
    samples.insert(samples.end(), audio.begin(), audio.end());
    said.push_back({from, samples.size(), std::move(text)});
  }
  // The utterance a stretch overlaps most, or none.
  std::optional<std::size_t> covering(std::uint64_t from, std::uint64_t to) const {
    std::optional<std::size_t> best;
    std::uint64_t most = 0;
    for (std::size_t k = 0; k < said.size(); ++k) {
      const auto a = std::max(from, said[k].from), b = std::min(to, said[k].to);
      if (b > a && b - a > most) {
        most = b - a;
        best = k;
      }
    }
    return best;
  }
};

// Answers each recognition with the text of the utterance it covers.
inline void answer_by(asr::FakeScript& script, std::shared_ptr<const Track> track) {
  script.respond([track](const asr::FakeRequest& r) -> asr::FakeAnswer {
    const auto from = r.position.value_or(0);
    auto k = track->covering(from, from + r.samples.size());
    if (!k) return asr::Transcript{};
    return asr::fake_transcript(track->said[*k].text);
  });
}

// The session's queues and flags around one call of `hear`.
struct Session {
  std::pair<base::Sender<core::Event>, base::Receiver<core::Event>> events =
      base::unbounded<core::Event>();
  std::pair<base::Sender<core::ToTranslator>, base::Receiver<core::ToTranslator>> lines =
      base::unbounded<core::ToTranslator>();
  core::ListenContext context;
  core::Flag stop = std::make_shared<std::atomic<bool>>(false);
  core::RecognitionHints hints;  // none unless a test gives some
  core::Recognizers recognizers;
  std::shared_ptr<asr::FakeScript> script;
  core::EngineConfig config = core::EngineConfig::make("/m", "/s", "/t");
  core::OtherSide other_side;  // none unless a test gives a two-way set-up
  std::optional<core::HandOver> hand_over;  // none unless a test hands a capture over

  Session() {
    context.events = events.first;
    context.to_translator = lines.first;
    context.profile = std::make_shared<std::atomic<std::uint8_t>>(0);
    context.pack = std::make_shared<core::PackSlot>();
    context.finishing = std::make_shared<std::atomic<bool>>(false);
    context.paused = std::make_shared<std::atomic<bool>>(false);
    context.guess = std::make_shared<core::SpeakerGuess>();
    auto [r, s] = asr::FakeRecognizer::make();
    recognizers.main = std::move(r);
    script = s;
    config.pack = *core::pack("en-ko");
    config.restore_language = false;
  }

  std::expected<void, core::Error> run(HearEnv env) {
    core::HearArgs args{
        config, context, hints, stop, recognizers, std::move(other_side), std::move(hand_over)};
    return hear(args, std::move(env));
  }
};

template <class T>
std::vector<T> all_of(const std::vector<core::Event>& events) {
  std::vector<T> out;
  for (const auto& e : events)
    if (auto* x = std::get_if<T>(&e)) out.push_back(*x);
  return out;
}

inline std::vector<core::HeardLine> lines_of(const std::vector<core::ToTranslator>& messages) {
  std::vector<core::HeardLine> out;
  for (const auto& m : messages)
    if (auto* l = std::get_if<core::to_translator::Line>(&m)) out.push_back(l->line);
  return out;
}

inline bool waiting_for(const core::Event& e, std::string_view reason) {
  auto* s = std::get_if<core::event::State>(&e);
  return s && s->state.kind == core::SessionState::Kind::Waiting && s->state.text == reason;
}

}  // namespace lumra::engine::listen::support

namespace lumra::engine::listen::support {

// A source played by the test: batches in order, then empty batches; optional end.
struct Script {
  std::mutex mutex;
  std::deque<std::vector<core::Frame>> batches;
  std::deque<SourceStatus> statuses;
  // Told once the batches queued before it have been read, as a capture tells a stop
  // after the frames it took: each with the batches read by then.
  std::deque<std::pair<std::size_t, SourceStatus>> later;
  std::size_t taken = 0;  // batches read
  int closes = 0;
  std::uint64_t dropped = 0;
  std::uint64_t dropped_step = 0;
  base::ManualClock* clock = nullptr;
  base::Duration step{};
  bool end_once = false;
  int reads = 0;
  int opens = 0;
  bool refuse_open = false;

  void frames(std::size_t count, float value) {
    std::vector<core::Frame> batch(count, core::Frame(512, value));
    std::lock_guard lock(mutex);
    batches.push_back(std::move(batch));
  }
  void then(SourceStatus status) {
    std::lock_guard lock(mutex);
    later.emplace_back(taken + batches.size(), std::move(status));
  }
};

class ScriptedSource final : public Source {
 public:
  explicit ScriptedSource(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  core::Batch frames() override {
    core::Batch out;
    {
      std::lock_guard lock(script_->mutex);
      ++script_->reads;
      script_->dropped += script_->dropped_step;
      if (script_->end_once) {
        script_->end_once = false;
        out.ended = true;
        return out;
      }
      if (!script_->batches.empty()) {
        out.frames = std::move(script_->batches.front());
        script_->batches.pop_front();
        ++script_->taken;
      }
    }
    if (script_->clock)
      script_->clock->advance(script_->step);
    else if (out.frames.empty())
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return out;
  }
  std::optional<SourceStatus> status() override {
    std::lock_guard lock(script_->mutex);
    if (script_->statuses.empty()) {
      auto& later = script_->later;
      if (later.empty() || later.front().first > script_->taken) return std::nullopt;
      auto s = std::move(later.front().second);
      later.pop_front();
      return s;
    }
    auto s = std::move(script_->statuses.front());
    script_->statuses.pop_front();
    return s;
  }
  void close() override {
    std::lock_guard lock(script_->mutex);
    ++script_->closes;
  }
  std::uint64_t dropped_frames() const override {
    std::lock_guard lock(script_->mutex);
    return script_->dropped;
  }

 private:
  std::shared_ptr<Script> script_;
};

inline HearEnv scripted(std::shared_ptr<Script> script, const base::Clock& clock) {
  HearEnv env;
  env.clock = &clock;
  env.listener = loud_listener;
  env.open = [script](const core::Input&, std::uint8_t) -> std::expected<SourceBox, Error> {
    std::lock_guard lock(script->mutex);
    ++script->opens;
    if (script->refuse_open) return std::unexpected(Error("no audio device found"));
    return std::make_unique<ScriptedSource>(script);
  };
  return env;
}

}  // namespace lumra::engine::listen::support
