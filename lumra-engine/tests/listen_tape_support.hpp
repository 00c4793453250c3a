#pragma once

// A track played into the listening loop in fixed batches on a manual clock that
// moves one batch's duration per read, so that a batch's instant is the instant its
// last sample was captured: position p of the track is heard at start + p / 16 kHz.

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "listen_support.hpp"
#include "lumra/testing/eventually.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/process.hpp"
#include "lumra/testing/temp_dir.hpp"

namespace lumra::engine::listen::support {

// One sentence spoken by espeak-ng, as 16 kHz mono floats.
inline std::vector<float> espeak(const std::string& sentence) {
  testing::TempDir dir;
  auto wav = dir / "said.wav";
  auto raw = dir / "said.raw";
  auto said = testing::run({"espeak-ng", "-w", wav.string(), sentence});
  if (!said.ok()) throw std::runtime_error("espeak-ng: " + said.err);
  auto cut = testing::run({"sox", wav.string(), "-r", "16000", "-c", "1", "-e", "floating-point",
                           "-b", "32", "-t", "raw", raw.string()});
  if (!cut.ok()) throw std::runtime_error("sox: " + cut.err);
  auto bytes = testing::read_file(raw);
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

struct Tape {
  std::vector<float> samples;
  std::vector<std::uint32_t> tags;  // per frame, when the track carries speakers
  std::size_t per = 16;             // frames per batch, under the first-read limit
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>();
  // Called on every read with the track position the batch ends at.
  std::function<void(std::uint64_t)> on_read;

  std::mutex mutex;
  std::size_t next = 0;  // frame
  int reads_after_end = 0;

  std::size_t frame_count() const { return (samples.size() + 511) / 512; }
  bool played_out() {
    std::lock_guard lock(mutex);
    return reads_after_end > 3;
  }
};

class TapeSource final : public Source {
 public:
  explicit TapeSource(std::shared_ptr<Tape> tape) : tape_(std::move(tape)) {}
  core::Batch frames() override {
    core::Batch out;
    std::uint64_t end = 0;
    {
      std::lock_guard lock(tape_->mutex);
      tags_.clear();
      const std::size_t total = tape_->frame_count();
      for (std::size_t k = 0; k < tape_->per && tape_->next < total; ++k, ++tape_->next) {
        core::Frame f(512, 0.0f);
        const std::size_t from = tape_->next * 512;
        for (std::size_t i = 0; i < 512 && from + i < tape_->samples.size(); ++i)
          f[i] = tape_->samples[from + i];
        out.frames.push_back(std::move(f));
        if (tape_->next < tape_->tags.size()) tags_.push_back(tape_->tags[tape_->next]);
      }
      if (out.frames.empty()) ++tape_->reads_after_end;
      end = tape_->next * 512;
    }
    if (out.frames.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      return out;
    }
    tape_->clock->advance(std::chrono::microseconds(out.frames.size() * 32000));
    if (tape_->on_read) tape_->on_read(end);
    return out;
  }
  std::optional<SourceStatus> status() override { return std::nullopt; }
  const std::vector<std::uint32_t>& tags() const override { return tags_; }

 private:
  std::shared_ptr<Tape> tape_;
  std::vector<std::uint32_t> tags_;
};

inline HearEnv taped(const std::shared_ptr<Tape>& tape) {
  HearEnv env;
  env.clock = tape->clock.get();
  env.listener = loud_listener;
  env.open = [tape](const core::Input&, std::uint8_t) -> std::expected<SourceBox, Error> {
    return std::make_unique<TapeSource>(tape);
  };
  return env;
}

struct Played {
  std::expected<void, core::Error> result;
  std::vector<core::Event> events;
  std::vector<core::ToTranslator> messages;
};

// Plays the whole tape, then finishes the session (unless it ended before).
inline Played play(Session& s, const std::shared_ptr<Tape>& tape, HearEnv env) {
  auto running =
      std::async(std::launch::async, [&s, env]() mutable { return s.run(std::move(env)); });
  const auto deadline = std::chrono::steady_clock::now() + lumra::testing::kPatience;
  while (!tape->played_out() && std::chrono::steady_clock::now() < deadline &&
         running.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
  }
  s.context.finishing->store(true);
  Played out{running.get(), {}, {}};
  for (auto& e : s.events.second.drain()) out.events.push_back(std::move(e));
  for (auto& m : s.lines.second.drain()) out.messages.push_back(std::move(m));
  return out;
}

inline std::vector<std::string> texts_of(const Played& played) {
  std::vector<std::string> out;
  for (const auto& line : lines_of(played.messages)) out.push_back(line.text);
  return out;
}

}  // namespace lumra::engine::listen::support
