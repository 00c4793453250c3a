#pragma once

// Who speaks: one phone at a time. Every phone that starts speaking gets a turn at the
// back of one queue; the head turn is on air and its audio goes to the session's feed,
// the others wait with their audio buffered. Hands-free phones pass a level gate first,
// which lets a phone through when it is clearly the loudest or clearly the first to rise.
// Not safe for threads by itself: it lives under the floor lock.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "lumra/base/clock.hpp"

namespace lumra::phones {

inline constexpr std::size_t kWaitingBuffer = 320'000;  // 20 s
inline constexpr std::size_t kTurnLength = 960'000;     // 60 s
inline constexpr std::size_t kStartBuffer = 6'400;      // 0.4 s
inline constexpr std::size_t kSilenceGap = 24'000;      // 1.5 s between speakers
inline constexpr auto kPumpPeriod = std::chrono::milliseconds(40);

// 0: no turn, 1: on air (head), 2: waiting behind another turn.
enum class Position : std::uint8_t { Idle = 0, On = 1, Wait = 2 };
const char* position_text(Position p);

// Takes a source number and samples, all or nothing; true when they were taken.
using Feed = std::function<bool(std::uint32_t source, std::span<const float> samples)>;

// The most audio offered to the feed in one piece. The feed refuses a piece that would
// overfill it, so a long buffer goes in pieces and what does not fit waits for a later tick.
inline constexpr std::size_t kFeedPiece = 16'000;

struct Turn {
  std::deque<float> samples;
  base::Instant last_heard;
  std::uint64_t total = 0;
  std::uint32_t phone = 0;
  bool open = true;
  bool on_air = false;
};

class Floor {
 public:
  Position hear(std::uint32_t phone, std::span<const float> samples, base::Instant now);
  Position talk(std::uint32_t phone, std::span<const float> samples, bool end, base::Instant now);
  void tick(base::Instant now, const Feed& feed);
  void forget(std::uint32_t phone);

  Position position(std::uint32_t phone) const;
  // The phone on air, or none.
  std::optional<std::uint32_t> on_air() const;
  const std::deque<Turn>& turns() const { return turns_; }
  std::optional<std::uint32_t> last_fed() const { return last_fed_; }
  // Whether the gate is open for the phone.
  bool passing(std::uint32_t phone) const { return passing_.contains(phone); }

 private:
  struct Chunk {
    std::vector<float> samples;
    base::Instant at;
    std::uint32_t phone = 0;
    float level = 0;
    float rise = 0;
  };
  struct Heard {
    std::uint32_t phone = 0;
    base::Instant at;
    float level = 0;
    float rise = 0;
  };
  struct Out {
    std::uint32_t phone = 0;
    std::vector<float> samples;
    bool end = false;
  };
  std::vector<std::pair<float, float>> others(std::size_t chunk_index) const;
  void gate_forget(std::uint32_t phone);
  void decide(base::Instant now, std::vector<Out>& outs);
  void feed_head(const Feed& feed);

  std::deque<Turn> turns_;
  std::deque<Chunk> chunks_;
  std::deque<Heard> heard_;
  std::map<std::uint32_t, float> levels_;
  std::map<std::uint32_t, base::Duration> passing_;
  std::optional<std::uint32_t> last_fed_;
};

// Mean power of the samples in dB, floored at -100.
float level_of(std::span<const float> samples);

}  // namespace lumra::phones
