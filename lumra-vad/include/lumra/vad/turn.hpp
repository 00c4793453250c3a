#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "lumra/vad/error.hpp"
#include "lumra/vad/units.hpp"

namespace lumra::vad {

// Whether a speaker has finished: up to 8 s of 16 kHz audio in, a probability out.
class TurnModel {
 public:
  static constexpr std::size_t kWindow = 128000;

  [[nodiscard]] static std::expected<TurnModel, Error> load(const std::filesystem::path& path);

  TurnModel(TurnModel&&) noexcept;
  TurnModel& operator=(TurnModel&&) noexcept;
  ~TurnModel();

  [[nodiscard]] std::expected<float, Error> probability(std::span<const float> samples);

 private:
  struct Impl;
  explicit TurnModel(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The window the end-of-turn model sees: the last 8 s, zeros before shorter audio,
// normalised to zero mean and unit deviation (padding included).
std::vector<float> turn_window(std::span<const float> samples);

// The 80-band log-mel features of an 8 s window, as the carried feature graph gives
// them: [80, 800] in row-major order.
[[nodiscard]] std::expected<std::vector<float>, Error> turn_features(std::span<const float> window);

enum class Verdict {
  Continues,   // the turn goes on
  Finished,    // the turn has ended
  Unanswered,  // no answer this frame
  Failed,      // the model failed; reported once, after which it is not asked again
};

// The open unit as the end-of-turn question sees it.
struct OpenUnit {
  std::span<const float> samples;
  std::uint64_t start = 0;
};

// Runs the end-of-turn model on its own "endpoint" thread behind one-slot queues that
// the listening thread only tries, never waits on.
class Turns {
 public:
  using Predictor = std::function<std::expected<float, Error>(std::span<const float>)>;

  [[nodiscard]] static std::expected<Turns, Error> load(const std::filesystem::path& path);
  // Starts the worker with any predictor in place of the model.
  [[nodiscard]] static std::expected<Turns, Error> start(Predictor predict);

  Turns(Turns&&) noexcept;
  Turns& operator=(Turns&&) noexcept;
  // Closes the job queue and joins the worker once it has finished the job in hand.
  ~Turns();

  Verdict update(std::optional<OpenUnit> unit, std::optional<Boundary> boundary,
                 float probability, float threshold);
  // Drops the pending question and the asked flag.
  void forget();

  // The error text of the answer that stopped the model, once one has.
  const std::optional<std::string>& failure() const;
  bool asking() const;  // the job queue is still open
  bool asked() const;
  std::optional<std::uint64_t> pending_id() const;
  std::uint64_t counter() const;
  std::size_t answers_waiting() const;

 private:
  struct State;
  explicit Turns(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace lumra::vad
