#pragma once

// A recogniser that holds no model and answers at once: what stands in a session's
// place for a recogniser that was given up or handed away.

#include <string>

#include "lumra/asr/recognizer.hpp"

namespace lumra::engine::core {

class Placeholder : public asr::Recognizer {
 public:
  // `name` is the printed form; recognitions fail with `failure`.
  Placeholder(std::string name, std::string failure)
      : name_(std::move(name)), failure_(std::move(failure)) {}

  std::string debug_text() const override { return name_; }
  [[nodiscard]] std::expected<asr::Transcript, asr::Error> recognize(
      std::span<const float>) override;
  [[nodiscard]] std::expected<void, asr::Error> check() override;
  [[nodiscard]] std::expected<std::optional<asr::LanguageGuess>, asr::Error> identify(
      std::span<const float>) override;
  [[nodiscard]] std::expected<std::optional<asr::LanguageGuess>, asr::Error> identify_among(
      std::span<const float>, std::span<const std::string>) override;
  [[nodiscard]] std::expected<void, asr::Error> set_language(std::string_view tag) override;
  asr::Speed speed() const override { return asr::Speed::RealTime; }
  bool rough_timing() const override { return false; }
  bool streams() const override { return false; }
  bool repeats() const override { return false; }
  [[nodiscard]] std::expected<asr::Transcript, asr::Error> recognize_at(std::uint64_t,
                                                                        std::span<const float>,
                                                                        bool) override;
  std::optional<std::string> heard_in() override { return std::nullopt; }
  std::optional<std::uint64_t> ended(std::uint64_t, std::uint64_t) override { return std::nullopt; }
  void get_ready() override {}
  void set_hints(std::span<const std::string>) override {}
  void set_context(std::string_view, std::string_view) override {}
  void forget() override {}
  void feed(std::uint64_t, std::span<const float>) override {}
  void took(std::uint64_t) override {}

 private:
  std::string name_;
  std::string failure_;
};

// Stands in for a recogniser that was given up.
class Stopped final : public Placeholder {
 public:
  Stopped() : Placeholder("Stopped", "the recognizer stopped") {}
};

}  // namespace lumra::engine::core
