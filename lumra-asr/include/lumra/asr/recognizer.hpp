#pragma once

// The one interface every speech recogniser is used through, with the recognition
// error, the speed class and the language guess.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "lumra/asr/transcript.hpp"

namespace lumra::asr {

inline constexpr std::size_t kSampleRate = 16000;

// How fast a recogniser runs on its accelerator.
enum class Speed : std::uint8_t {
  RealTime = 0,  // runs in real time
  Limited = 1,   // runs, with delays
  TooSlow = 2,   // too slow for live captions
};

// "RealTime", "Limited" or "TooSlow".
std::string_view debug_text(Speed speed);

struct LanguageGuess {
  std::string language;   // the tag the model named, such as "en"
  float probability = 0;  // in [0, 1]

  bool operator==(const LanguageGuess&) const = default;
};

class [[nodiscard]] Error {
 public:
  enum class Kind : std::uint8_t { Read, Model, Inference, Message };

  // A file or folder that could not be read, with the system's error.
  static Error read(std::string path, std::error_code source);
  // Same, where the system's error is already text.
  static Error read(std::string path, std::string source);
  static Error model(std::string text);
  // `runtime_text` is the inference runtime's own message.
  static Error inference(std::string runtime_text);
  static Error plain(std::string text);

  Kind kind() const { return kind_; }
  // The path of a `Read` error; empty for the others.
  const std::string& path() const { return path_; }
  // The system error's text (`Read`), the model text, the runtime text or the message.
  const std::string& detail() const { return detail_; }
  // The system error of a `Read` made from one; empty otherwise.
  std::error_code source() const { return source_; }

  // The text every caller shows or logs.
  std::string message() const;

  // `Read` and `Model` say the model files themselves are unusable, so another
  // accelerator cannot help.
  bool model_unusable() const { return kind_ == Kind::Read || kind_ == Kind::Model; }

  bool operator==(const Error&) const = default;

 private:
  Error(Kind kind, std::string path, std::string detail, std::error_code source)
      : kind_(kind), path_(std::move(path)), detail_(std::move(detail)), source_(source) {}

  Kind kind_ = Kind::Message;
  std::string path_;
  std::string detail_;
  std::error_code source_;
};

// The part of a language tag before the first "-" or "_", ASCII letters lowercased.
std::string primary_subtag(std::string_view tag);

// A text between double quotes with quotes, backslashes and control characters
// escaped, as error texts show a tag or a token.
std::string quoted(std::string_view text);

// Every recogniser, whatever stands behind it. Owned as std::unique_ptr<Recognizer>,
// used by one thread at a time, and may be handed between threads. Samples are
// mono 16 kHz floats; stream positions are sample counts on the listening timeline.
//
// Every operation but `recognize` and `repeats` has a common answer here; a
// recogniser overrides only where it differs.
class Recognizer {
 public:
  Recognizer() = default;
  Recognizer(const Recognizer&) = delete;
  Recognizer& operator=(const Recognizer&) = delete;
  virtual ~Recognizer() = default;

  // For diagnostics.
  virtual std::string debug_text() const = 0;

  // One whole stretch from scratch; token times count from its first sample.
  [[nodiscard]] virtual std::expected<Transcript, Error> recognize(
      std::span<const float> samples) = 0;
  // Self-test after loading: one second of silence, transcript discarded.
  [[nodiscard]] virtual std::expected<void, Error> check();
  // `identify_among` with no candidates.
  [[nodiscard]] virtual std::expected<std::optional<LanguageGuess>, Error> identify(
      std::span<const float> samples);
  // The language spoken, among the candidates (primary subtags; empty restricts
  // nothing). Absent when the recogniser cannot tell.
  [[nodiscard]] virtual std::expected<std::optional<LanguageGuess>, Error> identify_among(
      std::span<const float> samples, std::span<const std::string> candidates);
  virtual void get_ready();
  // Fails with "cannot switch to" and the quoted tag when the recogniser cannot.
  [[nodiscard]] virtual std::expected<void, Error> set_language(std::string_view tag);
  virtual Speed speed() const;
  // True when token times are only approximate.
  virtual bool rough_timing() const;
  // Words to favour from now on; replaces the previous hints.
  virtual void set_hints(std::span<const std::string> hints);
  // The latest text heard in that language; an empty text clears the context.
  virtual void set_context(std::string_view language, std::string_view text);
  // Drop what is carried over from earlier recognitions.
  virtual void forget();
  // True when the recogniser consumes the audio as a stream through `feed`.
  virtual bool streams() const;
  // True when audio may be recognised now and again later without harm.
  virtual bool repeats() const = 0;
  virtual void feed(std::uint64_t position, std::span<const float> samples);
  // The stretch starting at `position`; `partial` while the utterance goes on.
  [[nodiscard]] virtual std::expected<Transcript, Error> recognize_at(
      std::uint64_t position, std::span<const float> samples, bool partial);
  // The language a streaming recogniser detected in the latest stretch.
  virtual std::optional<std::string> heard_in();
  // Where a streaming recogniser detected the end of an utterance in [from, to].
  virtual std::optional<std::uint64_t> ended(std::uint64_t from, std::uint64_t to);
  // The caller has consumed the stream up to `position`.
  virtual void took(std::uint64_t position);
};

// A recogniser lent for one forwarded call, with what the call holds meanwhile (a lock).
class Lease {
 public:
  explicit Lease(Recognizer& recognizer) : recognizer_(&recognizer) {}
  Lease(Recognizer& recognizer, std::unique_lock<std::mutex> held)
      : recognizer_(&recognizer), held_(std::move(held)) {}
  Recognizer* operator->() const { return recognizer_; }

 private:
  Recognizer* recognizer_;
  std::unique_lock<std::mutex> held_;
};

// The model operations handed to the recogniser `lend()` gives: wrappers that stand in
// front of another recogniser forward through here and override what they change. The
// stream operations keep the common answers.
class Forwarding : public Recognizer {
 public:
  [[nodiscard]] std::expected<Transcript, Error> recognize(
      std::span<const float> samples) override {
    return lend()->recognize(samples);
  }
  [[nodiscard]] std::expected<void, Error> check() override { return lend()->check(); }
  [[nodiscard]] std::expected<std::optional<LanguageGuess>, Error> identify(
      std::span<const float> samples) override {
    return lend()->identify(samples);
  }
  [[nodiscard]] std::expected<std::optional<LanguageGuess>, Error> identify_among(
      std::span<const float> samples, std::span<const std::string> candidates) override {
    return lend()->identify_among(samples, candidates);
  }
  void get_ready() override { lend()->get_ready(); }
  [[nodiscard]] std::expected<void, Error> set_language(std::string_view tag) override {
    return lend()->set_language(tag);
  }
  Speed speed() const override { return lend()->speed(); }
  bool rough_timing() const override { return lend()->rough_timing(); }
  void set_hints(std::span<const std::string> hints) override { lend()->set_hints(hints); }
  void set_context(std::string_view language, std::string_view text) override {
    lend()->set_context(language, text);
  }
  void forget() override { lend()->forget(); }

 protected:
  virtual Lease lend() const = 0;
};

}  // namespace lumra::asr
