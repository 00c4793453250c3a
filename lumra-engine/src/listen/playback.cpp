#include "lumra/engine/listen/playback.hpp"

#include <array>
#include <cmath>
#include <mutex>
#include <vector>

namespace lumra::engine::listen {

struct Playback::Ring : core::Playback {
  explicit Ring(core::ClockRef c) : clock(std::move(c)), start(clock->now()) {}
  core::ClockRef clock;
  base::Instant start;
  std::mutex mutex;
  std::array<float, kSlots> levels{};
  std::optional<std::uint64_t> last;

  std::optional<std::uint64_t> block_of(base::Instant at) const {
    if (at < start) return std::nullopt;
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(at - start).count();
    return static_cast<std::uint64_t>(us) / 16000;
  }
  // Heard, and not yet overwritten.
  bool known(std::uint64_t block) const {
    return last && *last >= block && *last - block <= kSlots - 1;
  }
};

namespace {

std::vector<float> envelope(std::span<const float> samples) {
  std::vector<float> levels(samples.size() / Playback::kBlock);
  for (std::size_t b = 0; b < levels.size(); ++b) {
    double sum = 0;
    for (float s : samples.subspan(b * Playback::kBlock, Playback::kBlock)) sum += double(s) * s;
    levels[b] = static_cast<float>(std::sqrt(sum / Playback::kBlock));
  }
  return levels;
}

// `at` moved back by `samples` at 16 kHz; `at` itself when that would underflow.
base::Instant before(base::Instant at, std::uint64_t samples) {
  constexpr std::uint64_t kNanosPerSample = 62500;  // exact at 16 kHz
  const auto since =
      std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
  if (since < 0 || static_cast<std::uint64_t>(since) / kNanosPerSample < samples) return at;
  const base::Duration back(static_cast<base::Duration::rep>(samples * kNanosPerSample));
  return at - back;
}

bool correlated(const std::vector<float>& h, const std::vector<float>& p) {
  double mh = 0, mp = 0;
  for (std::size_t i = 0; i < h.size(); ++i) {
    mh += h[i];
    mp += p[i];
  }
  mh /= double(h.size());
  mp /= double(p.size());
  double c = 0, vh = 0, vp = 0;
  for (std::size_t i = 0; i < h.size(); ++i) {
    double dh = h[i] - mh, dp = p[i] - mp;
    c += dh * dp;
    vh += dh * dh;
    vp += dp * dp;
  }
  return vh > 0 && vp > 0 && c / std::sqrt(vh * vp) >= Playback::kMatch;
}

}  // namespace

Playback::Playback(core::ClockRef clock) : ring_(std::make_shared<Ring>(std::move(clock))) {}

std::optional<Playback> Playback::of(const std::shared_ptr<core::Playback>& record) {
  auto ring = std::dynamic_pointer_cast<Ring>(record);
  if (!ring) return std::nullopt;
  return Playback(std::move(ring));
}

std::shared_ptr<core::Playback> Playback::record() const { return ring_; }

void Playback::hear(std::span<const float> samples, base::Instant at) const {
  auto levels = envelope(samples);
  std::uint64_t n = levels.size();
  auto& ring = *ring_;
  std::lock_guard lock(ring.mutex);
  auto t = ring.block_of(at);
  if (!t || *t < n) return;
  for (std::uint64_t i = 0; i < n; ++i) {
    std::uint64_t b = *t - n + i;
    if (ring.last) {
      // Blocks nothing was heard for since the last write read as silence.
      std::uint64_t from = std::max(b >= kSlots ? b - kSlots : 0, *ring.last + 1);
      for (std::uint64_t gap = from; gap < b; ++gap) ring.levels[gap % kSlots] = 0.0f;
    }
    ring.levels[b % kSlots] = levels[i];
    ring.last = ring.last ? std::max(*ring.last, b) : b;
  }
}

bool Playback::is_leak(std::span<const float> samples, base::Instant at) const {
  std::size_t n = samples.size() / kBlock;
  if (n < kShortest) return false;
  auto heard = envelope(samples);
  std::vector<float> played(n);
  auto& ring = *ring_;
  std::lock_guard lock(ring.mutex);
  auto t = ring.block_of(at);
  if (!t || *t < n + kDelay) return false;
  std::uint64_t base = *t - n - kDelay;
  for (std::uint64_t lag = 0; lag < kLags; ++lag) {
    bool whole = true;
    std::size_t playing = 0;
    for (std::size_t i = 0; i < n && whole; ++i) {
      std::uint64_t block = base + lag + i;
      whole = ring.known(block);
      if (!whole) break;
      played[i] = ring.levels[block % kSlots];
      if (played[i] >= kPlaying) ++playing;
    }
    if (!whole || 2 * playing < n) continue;
    if (correlated(heard, played)) return true;
  }
  return false;
}

void Playback::hear_batch(std::span<const std::vector<float>> frames, base::Instant at) const {
  std::uint64_t after = 0;
  for (const auto& f : frames) after += f.size();
  for (const auto& f : frames) {
    after -= f.size();
    hear(f, before(at, after));
  }
}

bool from_playback(const core::EngineConfig& config, const std::optional<CaptureClock>& clock,
                   std::span<const float> audio, std::uint64_t start) {
  if (!clock || config.playback_mode != core::PlaybackMode::Checking) return false;
  auto playback = Playback::of(config.playback);
  if (!playback) return false;
  const std::uint64_t end = start + audio.size();
  const std::uint64_t back = clock->samples > end ? clock->samples - end : 0;
  return playback->is_leak(audio, before(clock->at, back));
}

}  // namespace lumra::engine::listen
