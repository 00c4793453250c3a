#include "myspeech/recording.hpp"

#include <algorithm>
#include <cmath>

#include "lumra/audio/capture.hpp"

namespace lumra::myspeech {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kReceive = 100ms;
constexpr auto kReport = 100ms;
constexpr auto kPoll = 50ms;

}  // namespace

OpenMicrophone real_microphone() {
  return [](const std::optional<std::string>& device) -> std::optional<NextFrame> {
    audio::CaptureOptions options;
    options.device = device;
    options.capacity = 312;
    auto capture = audio::Capture::start(options);
    if (!capture) return std::nullopt;
    auto held = std::make_shared<audio::Capture>(std::move(*capture));
    return NextFrame(
        [held](std::chrono::milliseconds wait) { return held->frames.recv_timeout(wait); });
  };
}

double level_of(float peak) {
  const double db = 20.0 * std::log10(std::max<double>(peak, 1e-6));
  return std::clamp((db + 50.0) / 50.0, 0.0, 1.0);
}

Enrollment::~Enrollment() { (void)take(); }

bool Enrollment::recording() {
  std::lock_guard lk(mutex_);
  return slot_.has_value();
}

std::expected<void, std::string> Enrollment::start(std::optional<std::string> microphone) {
  std::lock_guard lk(mutex_);
  if (slot_) return std::unexpected("recording");
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::promise<std::optional<std::vector<float>>> promise;
  auto result = promise.get_future();
  auto started =
      threads_.start("my-voice-record", "recording the own voice",
                     [this, stop, promise = std::move(promise),
                      microphone = std::move(microphone)](std::stop_token ending) mutable {
                       std::stop_callback on_end(ending, [&] { stop->store(true); });
                       promise.set_value(hand_over(stop, record(microphone, *stop)));
                     });
  if (!started) return std::unexpected("microphone");
  slot_ = Recording{stop, std::move(result)};
  return {};
}

std::vector<float> Enrollment::record(const std::optional<std::string>& microphone,
                                      const std::atomic<bool>& stop) {
  auto next = around_->microphone(microphone);
  if (!next) {
    around_->emit(Json{{"state", "failed"}, {"code", "microphone"}});
    return {};
  }
  std::vector<float> samples;
  samples.reserve(kLongestRecording);
  auto reported = Clock::now();
  float peak = 0.0f;
  while (!stop.load() && samples.size() < kLongestRecording) {
    auto frame = (*next)(kReceive);
    if (frame) {
      for (float v : *frame) peak = std::max(peak, std::fabs(v));
      samples.insert(samples.end(), frame->begin(),
                     frame->begin() + static_cast<std::ptrdiff_t>(std::min(
                                          frame->size(), kLongestRecording - samples.size())));
    } else if (frame.error() == base::RecvFailure::Disconnected) {
      break;
    }
    if (Clock::now() - reported >= kReport) {
      around_->emit(Json{{"state", "recording"},
                         {"seconds", static_cast<double>(samples.size()) / kRecordRate},
                         {"level", level_of(peak)}});
      reported = Clock::now();
      peak = 0.0f;
    }
  }
  return samples;
}

std::optional<std::vector<float>> Enrollment::hand_over(
    const std::shared_ptr<std::atomic<bool>>& stop, std::vector<float> samples) {
  const auto ended = Clock::now();
  while (!stop->load()) {
    if (Clock::now() - ended >= around_->hold()) {
      std::lock_guard lk(mutex_);
      // Given up: nobody came for the recording in time.
      if (slot_ && slot_->stop == stop) {
        slot_.reset();
        return std::nullopt;
      }
      return samples;
    }
    std::this_thread::sleep_for(kPoll);
  }
  return samples;
}

std::optional<std::vector<float>> Enrollment::take() {
  std::optional<Recording> taken;
  {
    std::lock_guard lk(mutex_);
    taken = std::exchange(slot_, std::nullopt);
  }
  if (!taken) return std::nullopt;
  taken->stop->store(true);
  try {
    return taken->result.get();
  } catch (const std::future_error&) {
    return std::nullopt;  // the thread failed
  }
}

}  // namespace lumra::myspeech
