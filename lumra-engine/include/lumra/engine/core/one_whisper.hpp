#pragma once

// One loaded Whisper model shared by every engine on the same GPU: the first loader
// offers it to the pool, later engines take handles that each keep their own
// language, hints and context.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "lumra/engine/core/kept.hpp"

namespace lumra::engine::core::one_whisper {

// Handle, claim and expectation numbers; never 0.
std::uint64_t next_number();

struct Shared {
  std::mutex mutex;
  RecognizerBox recognizer;
  std::uint64_t last = 0;  // the handle whose settings are applied; 0 none
};

class Pool;

// This engine is to load the model for everyone; dropping the claim withdraws it.
class [[nodiscard]] Loading {
 public:
  Loading(Loading&& other) noexcept
      : pool_(std::exchange(other.pool_, nullptr)), number_(other.number_) {}
  Loading& operator=(Loading&& other) noexcept;
  Loading(const Loading&) = delete;
  ~Loading();
  std::uint64_t number() const { return number_; }

 private:
  friend class Pool;
  Loading(Pool* pool, std::uint64_t number) : pool_(pool), number_(number) {}
  Pool* pool_;
  std::uint64_t number_;
};

struct Taken {
  RecognizerBox handle;
};
struct Load {
  std::optional<Loading> claim;
};
using TakeOrLoad = std::variant<Taken, Load>;

class Pool {
 public:
  explicit Pool(ClockRef clock = real_clock_ref()) : clock_(std::move(clock)) {}
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // A handle on the shared model, or leave to load one's own (with a claim when this
  // caller loads for everyone). Waits at most `wait` for another loader of the model.
  TakeOrLoad take_or_load(const kept::Key& key, std::chrono::nanoseconds wait);
  // The recogniser to use in place of the one offered.
  RecognizerBox offer(const kept::Key& key, RecognizerBox recognizer);
  bool has_or_loads(const kept::Key& key) const;
  std::optional<std::uint64_t> expect(const kept::Key& key);
  void unexpect(std::uint64_t number);

 private:
  friend class Loading;
  void withdraw(std::uint64_t number);

  ClockRef clock_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::pair<kept::Key, std::weak_ptr<Shared>>> have_;
  std::optional<std::pair<std::uint64_t, kept::Key>> loading_;
  std::optional<std::pair<std::uint64_t, kept::Key>> expected_;
};

// Folder and accelerator; a handle sets its own language.
bool pool_match(const kept::Key& a, const kept::Key& b);

class Handle final : public asr::Forwarding {
 public:
  Handle(std::shared_ptr<Shared> shared, std::string language);

  std::string debug_text() const override;
  [[nodiscard]] std::expected<void, asr::Error> set_language(std::string_view tag) override;
  asr::Speed speed() const override { return speed_; }
  bool rough_timing() const override { return rough_timing_; }
  void set_hints(std::span<const std::string> hints) override;
  void set_context(std::string_view language, std::string_view text) override;
  void forget() override;
  bool repeats() const override { return repeats_; }
  [[nodiscard]] std::expected<asr::Transcript, asr::Error> recognize_at(
      std::uint64_t position, std::span<const float> samples, bool partial) override;

  std::uint64_t id() const { return id_; }

 protected:
  // The shared model under its lock, with this handle's settings applied.
  asr::Lease lend() const override;

 private:
  // Applies this handle's settings when another handle used the model last.
  void switch_in() const;

  std::shared_ptr<Shared> shared_;
  std::string language_;
  std::vector<std::string> hints_;
  std::pair<std::string, std::string> context_;
  std::uint64_t id_;
  bool rough_timing_;
  bool repeats_;
  asr::Speed speed_;
};

}  // namespace lumra::engine::core::one_whisper
