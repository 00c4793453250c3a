#pragma once

// A scriptable recogniser for tests. The test keeps the shared `FakeScript`, hands
// the recogniser to the code under test as std::unique_ptr<Recognizer>, scripts the
// answers and reads back every call. Whatever is not scripted gets the interface's
// common answer, so the fake also shows those.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumra/asr/recognizer.hpp"

namespace lumra::asr {

// One call the recogniser received.
struct FakeCall {
  std::string operation;       // "recognize", "feed", ... as the interface names them
  std::uint64_t position = 0;  // feed, recognize_at, took; `from` of ended
  std::uint64_t to = 0;        // ended
  std::size_t samples = 0;
  bool partial = false;
  std::vector<std::string> texts = {};  // language tag, hints, candidates, context

  bool operator==(const FakeCall&) const = default;
};

// What a recognition was asked; `position` is absent for `recognize`.
struct FakeRequest {
  std::optional<std::uint64_t> position;
  std::vector<float> samples;
  bool partial = false;
};

using FakeAnswer = std::expected<Transcript, Error>;
using FakeResponder = std::function<FakeAnswer(const FakeRequest&)>;

// Thread-safe; shared between the test and the recogniser.
class FakeScript {
 public:
  // Answers of recognize and recognize_at, taken in order. When none is queued,
  // the responder answers, and without one an empty transcript.
  void push(FakeAnswer answer);
  void push_text(std::string_view text);
  void respond(FakeResponder responder);
  // `check` answers this without recognising; nullopt restores the common check.
  void check_answer(std::optional<std::expected<void, Error>> answer);
  void identify_answer(std::expected<std::optional<LanguageGuess>, Error> answer);
  // When true, set_language stores the tag instead of failing.
  void switches_language(bool can);
  void set_speed(Speed speed);
  void set_rough_timing(bool rough);
  void set_streams(bool streams);
  void set_repeats(bool repeats);
  void set_heard_in(std::optional<std::string> language);
  void set_ended(std::optional<std::uint64_t> position);

  std::vector<FakeCall> calls() const;
  std::size_t count(std::string_view operation) const;
  void clear_calls();
  std::string language() const;
  std::vector<std::string> hints() const;
  // The last context set, as (language, text).
  std::pair<std::string, std::string> context() const;
  // The recogniser has been dropped.
  bool dropped() const;

 private:
  friend class FakeRecognizer;

  void record(FakeCall call);
  [[nodiscard]] FakeAnswer next_answer(const FakeRequest& request);

  mutable std::mutex mutex_;
  std::vector<FakeCall> calls_;
  std::deque<FakeAnswer> answers_;
  FakeResponder responder_;
  std::optional<std::expected<void, Error>> check_;
  std::optional<std::expected<std::optional<LanguageGuess>, Error>> identify_;
  bool switches_ = false;
  std::optional<Speed> speed_;
  std::optional<bool> rough_timing_;
  std::optional<bool> streams_;
  bool repeats_ = true;
  std::optional<std::string> heard_in_;
  std::optional<std::uint64_t> ended_;
  std::string language_;
  std::vector<std::string> hints_;
  std::pair<std::string, std::string> context_;
  bool dropped_ = false;
};

class FakeRecognizer final : public Recognizer {
 public:
  explicit FakeRecognizer(std::shared_ptr<FakeScript> script);
  ~FakeRecognizer() override;

  // A recogniser and the script that drives it.
  static std::pair<std::unique_ptr<Recognizer>, std::shared_ptr<FakeScript>> make();

  std::string debug_text() const override;
  [[nodiscard]] std::expected<Transcript, Error> recognize(std::span<const float> samples) override;
  [[nodiscard]] std::expected<void, Error> check() override;
  [[nodiscard]] std::expected<std::optional<LanguageGuess>, Error> identify(
      std::span<const float> samples) override;
  [[nodiscard]] std::expected<std::optional<LanguageGuess>, Error> identify_among(
      std::span<const float> samples, std::span<const std::string> candidates) override;
  void get_ready() override;
  [[nodiscard]] std::expected<void, Error> set_language(std::string_view tag) override;
  Speed speed() const override;
  bool rough_timing() const override;
  void set_hints(std::span<const std::string> hints) override;
  void set_context(std::string_view language, std::string_view text) override;
  void forget() override;
  bool streams() const override;
  bool repeats() const override;
  void feed(std::uint64_t position, std::span<const float> samples) override;
  [[nodiscard]] std::expected<Transcript, Error> recognize_at(std::uint64_t position,
                                                              std::span<const float> samples,
                                                              bool partial) override;
  std::optional<std::string> heard_in() override;
  std::optional<std::uint64_t> ended(std::uint64_t from, std::uint64_t to) override;
  void took(std::uint64_t position) override;

 private:
  std::shared_ptr<FakeScript> script_;
};

// One token per white-space-separated word, each with a leading space, half a
// second apart from 0, no scores.
Transcript fake_transcript(std::string_view text, float step = 0.5f);

}  // namespace lumra::asr
