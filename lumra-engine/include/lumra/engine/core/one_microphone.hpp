#pragma once

// The arrangement two engines on one microphone share: the recogniser one of them
// lends, which the other may ask what language a piece of audio is in, and the shared
// Whisper pool.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lumra/engine/core/one_whisper.hpp"

namespace lumra::engine::core {

namespace one_microphone {

struct Lender {
  std::mutex mutex;
  RecognizerBox recognizer;
};

struct Inner {
  explicit Inner(ClockRef c) : clock(c), pool(std::move(c)) {}
  ClockRef clock;
  std::mutex lent_mutex;
  std::weak_ptr<Lender> lent;
  std::mutex slow_mutex;
  std::optional<base::Instant> slow_until;
  one_whisper::Pool pool;
  std::atomic<bool> on{false};
  std::atomic<std::uint32_t> waiting{0};
  std::chrono::nanoseconds slow_after = std::chrono::milliseconds(1500);
};

// The lender's recogniser, giving way to a waiting asker before each operation.
class Lent final : public asr::Forwarding {
 public:
  Lent(std::shared_ptr<Lender> lender, std::shared_ptr<Inner> arrangement)
      : lender_(std::move(lender)), arrangement_(std::move(arrangement)) {}

  std::string debug_text() const override { return "Lent"; }
  [[nodiscard]] std::expected<std::optional<asr::LanguageGuess>, asr::Error> identify_among(
      std::span<const float> samples, std::span<const std::string> candidates) override;
  void get_ready() override {}
  bool repeats() const override { return false; }

 protected:
  asr::Lease lend() const override;

 private:
  // Waits while an asker waits, for at most a second in all.
  void give_way() const;

  std::shared_ptr<Lender> lender_;
  std::shared_ptr<Inner> arrangement_;
};

}  // namespace one_microphone

// A reservation in the shared pool for the other side's check; dropping it withdraws it.
class ExpectedWhisper {
 public:
  ExpectedWhisper(std::shared_ptr<one_microphone::Inner> arrangement, std::uint64_t number)
      : arrangement_(std::move(arrangement)), number_(number) {}
  ExpectedWhisper(ExpectedWhisper&& other) noexcept = default;
  ExpectedWhisper& operator=(ExpectedWhisper&&) = delete;
  ExpectedWhisper(const ExpectedWhisper&) = delete;
  ~ExpectedWhisper();
  std::uint64_t number() const { return number_; }

 private:
  std::shared_ptr<one_microphone::Inner> arrangement_;
  std::uint64_t number_;
};

// What `hear` found.
enum class Heard : std::uint8_t { Same = 0, Other = 1, Unsure = 2, NoAnswer = 3 };

class SharedMicrophone {
 public:
  // A new arrangement that lends.
  static SharedMicrophone make(ClockRef clock = real_clock_ref());

  void set_on(bool on);
  bool on() const;
  bool is_lent() const;
  bool slow() const;
  // The recogniser to use in place of `recognizer`.
  RecognizerBox lend(RecognizerBox recognizer) const;
  Heard hear(std::span<const float> samples, std::string_view language,
             std::chrono::nanoseconds wait, bool skip_confirmation) const;

  bool lends = true;
  one_whisper::Pool& pool() const { return arrangement_->pool; }
  const std::shared_ptr<one_microphone::Inner>& arrangement() const { return arrangement_; }

 private:
  explicit SharedMicrophone(std::shared_ptr<one_microphone::Inner> a)
      : arrangement_(std::move(a)) {}
  std::shared_ptr<one_microphone::Inner> arrangement_;
};

// Primary subtags equal, ASCII case ignored.
bool same_language(std::string_view a, std::string_view b);
bool names_at(const asr::LanguageGuess& guess, std::string_view language, float threshold);

using LanguageTest = std::function<std::optional<std::string>(std::span<const float> samples)>;
// Identifies with `recognizer` and answers the first candidate the guess names.
LanguageTest speaks_at(std::shared_ptr<asr::Recognizer> recognizer,
                       std::vector<std::string> candidates, float threshold);

}  // namespace lumra::engine::core
