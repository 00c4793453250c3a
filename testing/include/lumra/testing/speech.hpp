#pragma once

// Speech for the live road: English sentences said by the system voice into one
// recording with pauses, and a scripted recogniser folder that hears "the cat sat" in
// every stretch of speech.

#include <filesystem>
#include <string>
#include <vector>

namespace lumra::testing {

struct Recording {
  std::filesystem::path wav;  // 16 kHz mono, 16-bit
  // Where each sentence's voice ends, in seconds from the start of the recording.
  std::vector<double> ends;
};

// The sentences said by espeak-ng with their own silence trimmed, `lead` seconds of
// quiet before the first and `pause` after each. Throws std::runtime_error with the
// tool's error when espeak-ng or sox fails.
Recording spoken(const std::filesystem::path& dir, const std::vector<std::string>& sentences,
                 double lead = 1, double pause = 3);

// A Parakeet folder whose model says "the cat sat" from the first frame of any stretch
// of speech, with a full stop when `full_stop`, written with the recognition library's
// fixture script `generator`. Its encoder gives one frame per eight feature frames (80 ms),
// as a real one does, so the decoder does a real model's number of steps. Without the stop a line reads as unfinished, which the
// program may hold for what follows.
std::filesystem::path scripted_parakeet(const std::filesystem::path& folder,
                                        const std::filesystem::path& generator,
                                        bool full_stop = false);

// The program's settings file as a user who copied the models in has it after the first
// run: English meetings into Spanish from the microphone, through `server` with `model`.
std::string copied_in_settings(const std::filesystem::path& recogniser,
                               const std::filesystem::path& server,
                               const std::filesystem::path& model);

}  // namespace lumra::testing
