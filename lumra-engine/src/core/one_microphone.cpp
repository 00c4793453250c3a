#include "lumra/engine/core/one_microphone.hpp"

#include <algorithm>

namespace lumra::engine::core {

namespace one_microphone {

namespace {

constexpr auto kStep = std::chrono::milliseconds(10);
constexpr auto kMostGiveWay = std::chrono::seconds(1);
constexpr auto kSlowFor = std::chrono::seconds(20);
constexpr std::size_t kOneSecond = 16000;
constexpr std::size_t kLookBack = 48000;
constexpr float kSure = 0.8f;

// Counts one asker for exactly as long as it waits: raised once, lowered once.
class Waiting {
 public:
  Waiting(std::atomic<std::uint32_t>& count, bool raise) : count_(raise ? &count : nullptr) {
    if (count_) count_->fetch_add(1);
  }
  Waiting(const Waiting&) = delete;
  Waiting& operator=(const Waiting&) = delete;
  ~Waiting() { done(); }
  void done() {
    if (count_) std::exchange(count_, nullptr)->fetch_sub(1);
  }

 private:
  std::atomic<std::uint32_t>* count_;
};

Heard judge(const std::expected<std::optional<asr::LanguageGuess>, asr::Error>& guess,
            std::string_view language) {
  if (!guess || !*guess) return Heard::Unsure;
  if (names_at(**guess, language, kSure)) return Heard::Same;
  return (*guess)->probability >= kSure ? Heard::Other : Heard::Unsure;
}

}  // namespace

void Lent::give_way() const {
  auto& clock = *arrangement_->clock;
  auto until = clock.now() + kMostGiveWay;
  while (arrangement_->waiting.load() > 0 && clock.now() < until) clock.sleep_for(kStep);
}

asr::Lease Lent::lend() const {
  give_way();
  std::unique_lock lock(lender_->mutex);
  auto& recognizer = *lender_->recognizer;
  return asr::Lease(recognizer, std::move(lock));
}

std::expected<std::optional<asr::LanguageGuess>, asr::Error> Lent::identify_among(
    std::span<const float> samples, std::span<const std::string> candidates) {
  auto guess = identify(samples);
  if (!guess || !*guess || candidates.empty()) return guess;
  auto primary = asr::primary_subtag((*guess)->language);
  if (std::ranges::find(candidates, primary) == candidates.end()) return std::nullopt;
  return guess;
}

}  // namespace one_microphone

ExpectedWhisper::~ExpectedWhisper() {
  if (arrangement_) arrangement_->pool.unexpect(number_);
}

SharedMicrophone SharedMicrophone::make(ClockRef clock) {
  return SharedMicrophone(std::make_shared<one_microphone::Inner>(std::move(clock)));
}

void SharedMicrophone::set_on(bool on) { arrangement_->on.store(on, std::memory_order_relaxed); }
bool SharedMicrophone::on() const { return arrangement_->on.load(std::memory_order_relaxed); }

bool SharedMicrophone::is_lent() const {
  std::lock_guard lock(arrangement_->lent_mutex);
  return !arrangement_->lent.expired();
}

bool SharedMicrophone::slow() const {
  std::lock_guard lock(arrangement_->slow_mutex);
  return arrangement_->slow_until && *arrangement_->slow_until > arrangement_->clock->now();
}

RecognizerBox SharedMicrophone::lend(RecognizerBox recognizer) const {
  if (!lends) return recognizer;
  auto lender = std::make_shared<one_microphone::Lender>();
  lender->recognizer = std::move(recognizer);
  {
    std::lock_guard lock(arrangement_->lent_mutex);
    arrangement_->lent = lender;
  }
  return std::make_unique<one_microphone::Lent>(std::move(lender), arrangement_);
}

Heard SharedMicrophone::hear(std::span<const float> samples, std::string_view language,
                             std::chrono::nanoseconds wait, bool skip_confirmation) const {
  using namespace one_microphone;
  auto& a = *arrangement_;
  if (!on() || samples.size() < kOneSecond || slow()) return Heard::NoAnswer;
  std::shared_ptr<Lender> lender;
  {
    std::lock_guard lock(a.lent_mutex);
    lender = a.lent.lock();
  }
  if (!lender) return Heard::NoAnswer;

  Heard answer = Heard::NoAnswer;
  base::Instant started;
  {
    Waiting waiting(a.waiting, wait.count() != 0);
    auto deadline = a.clock->now() + wait;
    std::unique_lock lock(lender->mutex, std::try_to_lock);
    while (!lock.owns_lock()) {
      if (a.clock->now() >= deadline) return Heard::NoAnswer;
      a.clock->sleep_for(kStep);
      lock = std::unique_lock(lender->mutex, std::try_to_lock);
    }
    waiting.done();
    auto& recognizer = *lender->recognizer;
    if (recognizer.speed() != asr::Speed::RealTime) return Heard::NoAnswer;
    started = a.clock->now();
    auto tail = samples.subspan(samples.size() - std::min(samples.size(), kLookBack));
    answer = judge(recognizer.identify(tail), language);
    if (answer == Heard::Same && samples.size() > kLookBack && !skip_confirmation) {
      if (judge(recognizer.identify(samples), language) != Heard::Same) answer = Heard::Unsure;
    }
  }
  auto now = a.clock->now();
  if (now - started > a.slow_after) {
    std::lock_guard lock(a.slow_mutex);
    a.slow_until = now + kSlowFor;
  }
  return answer;
}

bool same_language(std::string_view a, std::string_view b) {
  return asr::primary_subtag(a) == asr::primary_subtag(b);
}

bool names_at(const asr::LanguageGuess& guess, std::string_view language, float threshold) {
  return guess.probability >= threshold && same_language(guess.language, language);
}

LanguageTest speaks_at(std::shared_ptr<asr::Recognizer> recognizer,
                       std::vector<std::string> candidates, float threshold) {
  return [recognizer = std::move(recognizer), candidates = std::move(candidates),
          threshold](std::span<const float> samples) -> std::optional<std::string> {
    auto guess = recognizer->identify(samples);
    if (!guess || !*guess) return std::nullopt;
    for (const auto& candidate : candidates) {
      if (names_at(**guess, candidate, threshold)) return candidate;
    }
    return std::nullopt;
  };
}

}  // namespace lumra::engine::core
