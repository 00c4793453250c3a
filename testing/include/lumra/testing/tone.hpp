#pragma once

// A sine tone as a 16-bit stereo WAV file, for tests that play sound through a real server.

#include <cstdint>
#include <filesystem>

namespace lumra::testing {

// Half-scale sine of `freq` Hz in both channels; throws std::runtime_error when the file
// cannot be written.
void write_tone_wav(const std::filesystem::path& file, double freq, double seconds,
                    std::uint32_t rate = 48000);

}  // namespace lumra::testing
