#pragma once

// A sine tone or noise as a 16-bit stereo WAV file, for tests and benchmarks that play sound
// through a real server.

#include <cstdint>
#include <filesystem>

namespace lumra::testing {

// Half-scale sine of `freq` Hz in both channels; throws std::runtime_error when the file
// cannot be written.
void write_tone_wav(const std::filesystem::path& file, double freq, double seconds,
                    std::uint32_t rate = 48000);

// Gaussian noise of `rms` (1 is full scale) whose loudness wanders a few decibels up and
// down about twice a second, as a room's steady noise does; the same every time.
void write_noise_wav(const std::filesystem::path& file, double rms, double seconds,
                     std::uint32_t rate = 48000);

}  // namespace lumra::testing
