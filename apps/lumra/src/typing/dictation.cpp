#include "typing/dictation.hpp"

#include <atomic>
#include <optional>
#include <thread>

#include "host/json.hpp"
#include "lumra/base/thread.hpp"
#include "myspeech/events.hpp"
#include "settings/configs.hpp"

namespace lumra::typing {
namespace {

using namespace std::chrono_literals;
using engine::core::EngineConfig;

constexpr auto kTurn = 100ms;
constexpr auto kLook = 50ms;

// What a run's thread shares with its handle.
struct Shared {
  std::atomic<bool> stop{false};
  std::atomic<bool> ended{false};
  std::mutex mutex;  // guards controls and tone
  std::optional<engine::core::Controls> controls;
  Tone tone = Tone::Polite;

  // Sleeps `total` in short slices; false when the stop came first.
  bool wait(std::chrono::milliseconds total) const {
    const auto end = std::chrono::steady_clock::now() + total;
    while (!stop.load()) {
      const auto left = end - std::chrono::steady_clock::now();
      if (left <= 0ms) return true;
      std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(left, kLook));
    }
    return false;
  }
};

class Run final : public DictationRun {
 public:
  Run(std::shared_ptr<Shared> shared, std::jthread thread)
      : s_(std::move(shared)), thread_(std::move(thread)) {}
  ~Run() override {
    stop();
    if (thread_.joinable()) thread_.join();
  }
  void stop() override { s_->stop.store(true); }
  bool ended() override { return s_->ended.load(); }
  bool set_tone(Tone tone, const std::vector<std::uint64_t>& redo) override {
    std::lock_guard lk(s_->mutex);
    s_->tone = tone;
    if (!s_->controls) return false;
    s_->controls->set_tone(tone == Tone::Polite, redo);
    return true;
  }

 private:
  std::shared_ptr<Shared> s_;
  std::jthread thread_;
};

void hear(myspeech::MySpeech::Surroundings& around, EngineConfig config, Shared& s,
          const EngineSink& sink) {
  if (config.input.kind == engine::core::Input::Kind::Capture && around.microphone_denied()) {
    sink.event(host::permission_json(false, true));
    return;
  }
  auto engine = around.start_engine(std::move(config));
  if (!engine) return;
  {
    std::lock_guard lk(s.mutex);
    s.controls = engine->controls();
    // The tone asked for before the engine could take it.
    s.controls->set_tone(s.tone == Tone::Polite, {});
  }
  while (!s.stop.load()) {
    auto event = engine->events().recv_timeout(kTurn);
    if (!event) {
      if (event.error() == base::RecvFailure::Disconnected) break;
      continue;
    }
    if (auto value = myspeech::for_window(*event)) sink.event(std::move(*value));
  }
  std::lock_guard lk(s.mutex);
  s.controls.reset();
}

void play(const std::vector<myspeech::ScriptStep>& script, const Shared& s,
          const EngineSink& sink) {
  for (const auto& step : script) {
    if (!s.wait(std::chrono::milliseconds(step.delay_ms))) return;
    sink.event(step.event);
  }
  while (s.wait(1h)) {
  }
}

}  // namespace

SpeechDictation::SpeechDictation(std::shared_ptr<myspeech::MySpeech::Surroundings> around,
                                 std::function<bool()> speech_running)
    : around_(std::move(around)), speech_running_(std::move(speech_running)) {}

std::expected<std::unique_ptr<DictationRun>, Refusal> SpeechDictation::start(
    const std::string& language, Tone tone, EngineSink sink) {
  std::function<void(Shared&)> body;
  if (around_->preview()) {
    body = [script = around_->script(), sink](Shared& s) { play(script, s, sink); };
  } else {
    settings::Settings s = around_->settings();
    s.speak_to_type_language = language;
    auto made = settings::speak_to_type_config(s);
    if (!made)
      return std::unexpected(Refusal{settings::my_speech_missing_code(s),
                                     base::Json{{"error", made.error().message()}}});
    EngineConfig config = std::move(made->config);
    around_->restrict(config);
    const bool meeting = around_->meeting_running();
    around_->release(meeting);
    if (meeting || speech_running_()) {
      // An unmeasured card is no shortfall: my speech starts beside a meeting then too.
      if (auto room = around_->room(config); !room && room.error().free_mb)
        return std::unexpected(Refusal{
            "no-room",
            base::Json{{"free_mb", *room.error().free_mb}, {"needed_mb", room.error().needed_mb}}});
    }
    body = [around = around_, config = std::move(config), sink](Shared& s) mutable {
      hear(*around, std::move(config), s, sink);
    };
  }
  auto shared = std::make_shared<Shared>();
  shared->tone = tone;
  auto thread = base::try_spawn("speak-to-type", "speak-to-type engine",
                                [shared, sink, body = std::move(body)](std::stop_token) {
                                  // Said last, even when the body fails.
                                  struct End {
                                    Shared& s;
                                    const EngineSink& sink;
                                    ~End() {
                                      s.ended.store(true);
                                      sink.ended();
                                    }
                                  } end{*shared, sink};
                                  body(*shared);
                                });
  if (!thread)
    return std::unexpected(Refusal{
        "engine", base::Json{{"error", "the engine did not start: " + thread.error().message()}}});
  return std::make_unique<Run>(std::move(shared), std::move(*thread));
}

}  // namespace lumra::typing
