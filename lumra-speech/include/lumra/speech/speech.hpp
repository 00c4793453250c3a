#pragma once

// What every part of speech synthesis shares: audio as a voice gives it, the one error
// type, voices' genders and the reading of language tags.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lumra::speech {

// Mono samples, about -1 to 1, and their rate in Hz.
struct Speech {
  std::vector<float> samples;
  std::uint32_t rate = 0;
  bool operator==(const Speech&) const = default;
};

enum class Gender : std::uint8_t { Female, Male };

class [[nodiscard]] Error {
 public:
  enum class Kind : std::uint8_t {
    NoVoice,    // nothing here speaks the language
    Device,     // the output device was not found, or the devices could not be listed
    Open,       // the output device would not open
    Synthesis,  // a voice failed
  };

  static Error no_voice(std::string tag) { return {Kind::NoVoice, std::move(tag), false}; }
  static Error device(std::string text) { return {Kind::Device, std::move(text), false}; }
  // `busy`: another application holds the device.
  static Error open(std::string text, bool busy) { return {Kind::Open, std::move(text), busy}; }
  static Error synthesis(std::string text) { return {Kind::Synthesis, std::move(text), false}; }

  Kind kind() const { return kind_; }
  // The tag of NoVoice, the text of the others.
  const std::string& detail() const { return detail_; }
  bool busy() const { return busy_; }
  // "no installed voice speaks {tag}", "output device: {text}", "output device would not
  // open: {text}" or "speech synthesis: {text}".
  std::string message() const;
  bool operator==(const Error&) const = default;

 private:
  Error(Kind kind, std::string detail, bool busy)
      : kind_(kind), detail_(std::move(detail)), busy_(busy) {}
  Kind kind_;
  std::string detail_;
  bool busy_;
};

// The part of a tag before the first "-" or "_" (all of it when there is none), ASCII
// letters lower-cased: "en" for "EN_us".
std::string primary_subtag(std::string_view tag);
// The primary subtag is "ko".
bool is_korean(std::string_view tag);

// A text between double quotes, with quotes, backslashes and control characters
// escaped, as error texts show a name.
std::string quoted(std::string_view text);

}  // namespace lumra::speech
