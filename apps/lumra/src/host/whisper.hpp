#pragma once

// Reading every finished translation aloud during a run: starting the service and the
// notices that tell the pages why it did not start, or that it holds speech back.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/neighbours.hpp"

namespace lumra::host {

// The service, or none (with its notice emitted).
std::unique_ptr<Whisper> start_whisper(const Neighbours& n, WhisperRequest request);
Json whisper_notice(std::string_view code, std::string_view language);
Json no_voice_notice(const Neighbours& n, std::string_view language);
Json speech_held_notice(const std::optional<std::string>& device);

}  // namespace lumra::host
