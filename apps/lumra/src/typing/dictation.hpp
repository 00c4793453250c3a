#pragma once

// Speak-to-type's engine beside the my-speech session: a run of its own, started the way
// my speech starts its engine (its settings, privacy limits, room and microphone checks),
// or my speech's preview script in preview mode.

#include <functional>
#include <memory>

#include "myspeech/session.hpp"
#include "typing/speak.hpp"

namespace lumra::typing {

class SpeechDictation final : public Dictation {
 public:
  // `speech_running`: my speech runs now, so the engine must fit beside it.
  SpeechDictation(std::shared_ptr<myspeech::MySpeech::Surroundings> around,
                  std::function<bool()> speech_running);

  std::expected<std::unique_ptr<DictationRun>, Refusal> start(const std::string& language,
                                                              Tone tone, EngineSink sink) override;

 private:
  std::shared_ptr<myspeech::MySpeech::Surroundings> around_;
  std::function<bool()> speech_running_;
};

}  // namespace lumra::typing
